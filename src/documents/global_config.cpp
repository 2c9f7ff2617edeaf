// GlobalConfig and UpdaterManifestInfo are plain records: their JSON mapping lives in
// json_mapping.cpp, their text form in record_text.cpp and the bootstrap fetch in
// global_config_fetch.cpp.
#include "documents/global_config.h"
