// Filled by the OpenCL stand-in.
