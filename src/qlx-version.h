#pragma once

// Version of this build, generated at configure time. Every text stays valid for the whole process.
const char* getQLXVersion();
const char* getQLXBranch();
const char* getQLXVersionTriplet();
int getQLXMajorVersion();
int getQLXMinorVersion();
void printVersionInfo();
