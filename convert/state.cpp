// The converter's text buffers, one variable each.
#include "convert/state.h"

CONVERSION_LOCAL char lineBuffer[lineCapacity];
CONVERSION_LOCAL char lookAheadBuffer[lineCapacity];
CONVERSION_LOCAL char senderAddress[senderAddressCapacity];
