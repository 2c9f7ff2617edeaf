#pragma once
// The order of release versions: dotted numeric. Versions are split at dots and compared
// component by component; a component compares by its leading number, then by what follows
// the number as text, where nothing following ranks above anything ("1.2.0-rc1" < "1.2.0").
// A missing component counts as 0 ("1.2" = "1.2.0"). Examples, ascending:
//   1.9 < 1.10 < 1.10.1 < 2.0-beta < 2.0 = 2.0.0 < 10.0
#include <string>

namespace zelvo::publish {

// Negative, zero or positive as `a` orders before, with or after `b`.
int CompareVersions(const std::string& a, const std::string& b);

// Throws InvalidDataError unless `version` orders after the current one of `channel`: a
// launcher would otherwise move its users back. The message names `rollback` as the way back.
void RequireNewerThanChannel(const std::string& version, const std::string& channel, const std::string& current);

}  // namespace zelvo::publish
