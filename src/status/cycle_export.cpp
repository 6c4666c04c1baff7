#include "status/cycle_export.h"

#include "platform/prompts.h"
#include "platform/whole_file.h"
#include "status/cycle_records.h"

namespace k7 {

void CycleExport::ExportCsv_Click() {
    SaveFileRequest request;
    request.title = QStringLiteral("Save As...");
    request.filterName = QStringLiteral("CSV Files");
    request.filterPattern = QStringLiteral("*.csv");
    request.defaultExtension = QStringLiteral("csv");
    request.confirmReplace = true;

    const std::optional<SaveFileChoice> choice = prompts_.askSaveFile(request);
    if (!choice) {
        return;
    }
    // Taken only now: the test may have gone on while the dialog was open.
    const QByteArray content = records_.toCsv();
    if (const std::optional<FileWriteFailure> failure = writeWholeFile(choice->fullPath, content)) {
        prompts_.showMessage(
            QStringLiteral("Error: %1 %2").arg(failure->number).arg(failure->reason),
            QStringLiteral("Export CSV"), PromptIcon::Exclamation);
    }
}

}  // namespace k7
