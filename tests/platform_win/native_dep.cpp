// Supplies the 40 to which zelvo_native_sample_answer adds 2, giving 42.
extern "C" __declspec(dllexport) int zelvo_native_dep_value() { return 40; }
