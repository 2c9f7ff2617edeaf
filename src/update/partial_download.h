#pragma once
// The bytes of a package download that has not finished, kept for the next attempt or the
// next start: "<package>.partial" beside the package's file, and "<package>.partial.validator"
// holding the ETag (else Last-Modified) of the answer they came from. Only a complete file
// takes the package's own name, so a partial one is never taken for a finished package.
#include <filesystem>
#include <string>

namespace zelvo {

struct PartialDownload {
    std::filesystem::path data;
    std::filesystem::path validator;

    static PartialDownload Of(const std::filesystem::path& packageFile);

    // The kept validator; empty when there is none (nothing to resume).
    std::string ReadValidator() const;
    // Keeps `value` as the validator of the data being written; an empty value removes it.
    void KeepValidator(const std::string& value) const;
    // Removes both files.
    void Discard() const;
    // Renames the data to `packageFile` and removes the validator.
    void Complete(const std::filesystem::path& packageFile) const;
};

}  // namespace zelvo
