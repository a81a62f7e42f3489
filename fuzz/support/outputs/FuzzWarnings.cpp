// The output configuration target tests the outputs, not the warning store: user warnings are dropped.
#include "Warnings.h"

void WarningHolder::AddWarning(const std::string&) {}
void WarningHolder::AddWarningTimeout(const std::string&, int) {}
