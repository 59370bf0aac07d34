#pragma once

namespace quorvel {

// Makes the accessibility bridge see the log box as multi-line read-only text, with the text interface
// a screen reader reads it through. Installed once per process.
void InstallLogViewAccessibility();

}  // namespace quorvel
