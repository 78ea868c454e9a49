// Gives the calling process a PC/SC service place of its own, so that the pcscd it starts serves only
// the clients it starts: beside the machine's own service and beside other test runs.
#pragma once

#include <string>

// Moves the calling process, and so every program it starts from then on, into new mount and network
// namespaces (and a user namespace with the caller mapped to root, when the caller is not root) with
// an empty tmpfs on /run/pcscd, where pcscd and its clients meet, and with the ports of the readers'
// drivers private too. Must first be called while the process has a single thread; later calls
// return the first outcome. Empty on success; otherwise why the namespaces cannot be had.
std::string enterPrivatePcscService();
