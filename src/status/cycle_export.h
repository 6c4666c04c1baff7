#pragma once

namespace k7 {

class CycleRecords;
class Prompts;

// The "Export CSV" button of the "Cycles" page: every record kept, as CSV, to a file the
// operator picks.
class CycleExport {
public:
    CycleExport(const CycleRecords& records, Prompts& prompts)
        : records_(records), prompts_(prompts) {}

    void ExportCsv_Click();

private:
    const CycleRecords& records_;
    Prompts& prompts_;
};

}  // namespace k7
