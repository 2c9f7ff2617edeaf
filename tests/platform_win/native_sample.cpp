// Needs zelvo_native_dep.dll from its own folder.
extern "C" __declspec(dllimport) int zelvo_native_dep_value();
extern "C" __declspec(dllexport) int zelvo_native_sample_answer() { return zelvo_native_dep_value() + 2; }
