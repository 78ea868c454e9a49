// Moves the calling process into a network namespace of its own with the loopback interface up.
#pragma once

// False when the namespace cannot be made (needs root or user namespaces) or loopback stays down.
bool enterPrivateNetwork();
