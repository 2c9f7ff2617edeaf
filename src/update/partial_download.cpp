/*
 * Manages the two files of an unfinished download until they are discarded or become the package.
 * Of only derives the paths; the other methods act on the disk through them. A failed delete,
 * write or rename throws IoError, while a validator that cannot be opened reads as empty.
 */
#include "update/partial_download.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include "common/errors.h"
#include "platform/file_operations.h"

namespace zelvo {
namespace fs = std::filesystem;
namespace {

void Remove(const fs::path& file) {
    std::error_code ec;
    platform::RemoveFile(file, ec);
    if (ec) throw IoError(fmt::format("Cannot delete {}: {}", file.string(), ec.message()));
}

}  // namespace

PartialDownload PartialDownload::Of(const fs::path& packageFile) {
    fs::path data = packageFile;
    data += ".partial";
    fs::path validator = data;
    validator += ".validator";
    return PartialDownload{std::move(data), std::move(validator)};
}

std::string PartialDownload::ReadValidator() const {
    std::ifstream in(validator, std::ios::binary);
    if (!in) return {};
    // A validator is one header value; anything longer is not ours.
    std::string value;
    std::getline(in, value);
    return value.size() <= 1024 ? value : std::string();
}

void PartialDownload::KeepValidator(const std::string& value) const {
    if (value.empty()) return Remove(validator);
    std::ofstream out(validator, std::ios::binary | std::ios::trunc);
    out << value;
    // Closing writes out what is still buffered, so a failure that shows only then is caught by
    // the test below.
    out.close();
    if (!out) throw IoError(fmt::format("Cannot write {}", validator.string()));
}

void PartialDownload::Discard() const {
    Remove(data);
    Remove(validator);
}

void PartialDownload::Complete(const fs::path& packageFile) const {
    std::error_code ec;
    platform::RenameFile(data, packageFile, ec);
    if (ec) throw IoError(fmt::format("Cannot rename {} to {}: {}", data.string(), packageFile.filename().string(), ec.message()));
    // Reached only after the rename succeeded; a failed one leaves the validator beside its data.
    Remove(validator);
}

}  // namespace zelvo
