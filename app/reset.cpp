// Start-up state of the run-wide records, for command lines run one after another in
// one process.
#include "app/run.h"

#include <cstring>

#include "attach/attach.h"
#include "base/diagnostics.h"
#include "base/progress.h"
#include "base/settings.h"
#include "base/verdict.h"
#include "books/books.h"
#include "convert/hooks.h"
#include "convert/state.h"
#include "tree/tree.h"

// Clears what one run leaves behind, so that runSteps can be called again in the same process.
// Records are assigned afresh, paths are cut to empty, and the subsystems clear their own data.
// prepareRunTexts then forms the run's texts anew.
void resetRunState() {
    settings = Settings();
    outputMode = ReportOnly;
    runTotals = RunTotals();
    inputPath[0] = 0;
    outputPath[0] = 0;
    tocPath[0] = 0;
    folderMapPath[0] = 0;
    unexpandedOutputPath = nullptr;
    outputOptionGiven = false;
    std::memset(runStamp, 0, sizeof runStamp);
    std::memset(zoneSuffix, 0, sizeof zoneSuffix);
    std::memset(receivedTemplate, 0, sizeof receivedTemplate);
    std::memset(dateLine, 0, sizeof dateLine);
    // parseOptions returns this value, so a 3 left from an earlier run would stop the next one
    // before its first directory.
    exitStatus = 0;
    bannerShown = false;
    usageShown = false;
    spinnerFrame = 0;
    conversionState = ConversionState();
    std::memset(lineBuffer, 0, sizeof lineBuffer);
    std::memset(lookAheadBuffer, 0, sizeof lookAheadBuffer);
    std::memset(senderAddress, 0, sizeof senderAddress);
    mailboxStats = MailboxStats();
    resetOutputRecord();
    macIndexNoted = false;
    resetAttachments();
    resetVerdict();
    // resetAttachments removes only its own hooks; this removes whichever are installed.
    installMessageHooks(nullptr);
    resetAddressBooks();
}
