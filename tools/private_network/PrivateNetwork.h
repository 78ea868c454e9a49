// Namespaces of its own for a test or benchmark process, so that fixed ports and folders are private to it.
#pragma once

// For a normal user: moves the process into a user namespace of its own, in which it keeps its user and group
// ids (mapped to themselves) and holds the capabilities that making the other namespaces needs. Must run
// before the process starts a thread. True at once for root; false when user namespaces are not allowed.
bool gainNamespaceRights();

// Moves the calling process into a network namespace of its own with the loopback interface up, through a
// user namespace when not root. False when neither works or loopback stays down.
bool enterPrivateNetwork();
