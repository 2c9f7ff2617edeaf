/*
 * Replaces the access list of a folder or file with a single entry for the user the process runs
 * as. Both public functions end in GrantOwnerOnly, which reads the user's SID from the process
 * token, builds a new list from it and writes that to the path. Failures of the system calls
 * checked here are thrown as IoError.
 */
#include <windows.h>
#include <aclapi.h>

#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/errors.h"
#include "platform/owner_only.h"

namespace zelvo::platform {
namespace fs = std::filesystem;
namespace {

std::string SystemMessage(DWORD error) { return std::system_category().message(static_cast<int>(error)); }

// The SID of the process's user, from its token.
std::vector<BYTE> CurrentUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        throw IoError("cannot read this process's user: " + SystemMessage(GetLastError()));
    DWORD size = 0;
    // This first call has no buffer and is expected to fail; it only reports the size needed.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    const BOOL ok = GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    // Saved before CloseHandle, which may overwrite the thread's last error.
    const DWORD error = GetLastError();
    CloseHandle(token);
    if (!ok) throw IoError("cannot read this process's user: " + SystemMessage(error));
    // The SID pointer leads into `buffer`, which ends with this function, so the SID's bytes are
    // copied out for the caller.
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    std::vector<BYTE> copy(GetLengthSid(sid));
    CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid);
    return copy;
}

// A protected DACL with one entry: the user, full control, inherited by what the folder holds.
void GrantOwnerOnly(const fs::path& path, bool folder) {
    std::vector<BYTE> sid = CurrentUserSid();
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = GENERIC_ALL;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = folder ? SUB_CONTAINERS_AND_OBJECTS_INHERIT : NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    // With TRUSTEE_IS_SID this field carries a pointer to the SID, not a name; `sid` must
    // therefore live until SetEntriesInAclW has returned.
    access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid.data());
    PACL acl = nullptr;
    // No old list is passed in, so earlier entries are not merged into the new one.
    DWORD rc = SetEntriesInAclW(1, &access, nullptr, &acl);
    if (rc == ERROR_SUCCESS) {
        std::wstring name = path.wstring();
        // The PROTECTED flag cuts off inheritance from the parent folder; without it the parent's
        // inheritable entries would be added again.
        rc = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                   DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                   acl, nullptr);
        LocalFree(acl);
    }
    if (rc != ERROR_SUCCESS)
        throw IoError("cannot make " + path.string() + " private to this user: " + SystemMessage(rc));
}

}  // namespace

void EnsureOwnerOnlyFolder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw IoError("cannot create " + folder.string() + ": " + ec.message());
    GrantOwnerOnly(folder, true);
}

void RestrictToOwner(const fs::path& file) { GrantOwnerOnly(file, false); }

}  // namespace zelvo::platform
