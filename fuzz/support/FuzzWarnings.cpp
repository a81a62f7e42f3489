// The fuzz targets test parsers, not the warning store: user warnings are dropped.
#include "Warnings.h"

void WarningHolder::AddWarningTimeout(const std::string&, int) {}
