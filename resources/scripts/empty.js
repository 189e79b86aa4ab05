// Placeholder so the resource bundle is never empty; the bridge ignores it.
