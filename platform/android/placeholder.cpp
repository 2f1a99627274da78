// Filled by the Android platform stand-in.
