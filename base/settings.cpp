// The run-wide path buffers and texts that are variables of their own.
#include "base/settings.h"


char inputPath[pathCapacity];
char outputPath[pathCapacity];
char tocPath[pathCapacity];
char folderMapPath[pathCapacity];
CONVERSION_LOCAL char dateLine[6 + 88];
