#pragma once

// For the programs that take no options: an argument "-h" or "--help" prints the usage text (its "%s" becomes the
// program path) and then the list of these two options, "-V" or "--version" the version information; either ends
// the program with status 0 before it does any work. Every other argument is left alone.
void HandleInfoOptions(int argc, char** argv, const char* usageText);
