// Filled by the kernel-interface stand-in.
