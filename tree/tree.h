// Mailbox tree: directory walk, folder name map, mailbox job.
#pragma once

#include "platform/platform.h"

// Result of lookupFolderName.
enum LookupResult { LookupFailed = -1, NotMapped = 0, Mapped = 1 };

// The display name, when mapped, is in lookAheadBuffer (returned through name).
int lookupFolderName(const char* wanted, platform::InStream* map, const char** name);
int convertMailbox(platform::InStream* map);
int walkDirectory();
