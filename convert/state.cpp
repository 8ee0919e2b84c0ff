// The converter's text buffers, one variable each.
#include "convert/state.h"

char lineBuffer[lineCapacity];
char lookAheadBuffer[lineCapacity];
char senderAddress[senderAddressCapacity];
