#pragma once

// Makes the embedded resources (":/scripts/...", ":/translations/...") available. Static libraries drop unreferenced
// resource objects at link time, so every program that reads them calls this once at start-up.
void vanteoInitResources();
