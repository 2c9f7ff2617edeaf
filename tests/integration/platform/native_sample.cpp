// Loaded by the native-library test; the symbol proves that the library really ran.
extern "C" int zelvo_native_sample_answer() { return 42; }
