#pragma once

// For a death-test child only: from now on the process cannot create processes (fork fails with EAGAIN), while it
// keeps reading files as root. The real user becomes "nobody" with a process limit of 0, and the capabilities
// that would lift the limit leave the effective set. False when that could not be arranged.
bool ForbidNewProcesses();

// For a death-test child only: from now on no descriptor can be opened (pipes fail with EMFILE), until
// AllowNewDescriptors.
bool ForbidNewDescriptors();
void AllowNewDescriptors();
