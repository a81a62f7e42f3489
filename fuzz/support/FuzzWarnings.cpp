// The fuzz targets test parsers, not the warning store: user warnings are dropped.
#include "Warnings.h"

void WarningHolder::AddWarning(const std::string&) {}
void WarningHolder::AddWarningTimeout(const std::string&, int) {}
