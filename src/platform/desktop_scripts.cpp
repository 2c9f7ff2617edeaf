/*
 * Produces the text of PowerShell and POSIX shell scripts, their command lines and Linux desktop
 * entries; nothing here runs them or touches a file. Each builder turns its string parameters into
 * quoted literals, mostly assigned to script variables first, and joins the lines with the line
 * ending of its shell. Escaping is layered: a value is escaped for the innermost reader first,
 * then for the reader around it. The functions share no mutable state, so calls may come in any
 * order.
 */
#include "platform/desktop_scripts.h"

#include <initializer_list>
#include <string_view>

#include "common/text.h"

namespace zelvo::scripts {
namespace {

// The characters PowerShell reads as a double quote or as a single quote, in UTF-8.
constexpr std::string_view kPsDoubleQuotes[] = {"\"", "\u201C", "\u201D", "\u201E"};
constexpr std::string_view kPsSingleQuotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};

// The separator goes between lines only, so the result has none at its end. The flag, rather than
// a test for empty output, keeps the separator after an empty first line.
std::string JoinLines(std::initializer_list<std::string> lines, std::string_view separator) {
    std::string out;
    bool first = true;
    for (const auto& line : lines) {
        if (!first) out += separator;
        first = false;
        out += line;
    }
    return out;
}

std::string PsScript(std::initializer_list<std::string> lines) { return JoinLines(lines, "\r\n"); }
// Plain line feeds, since a shell would take a carriage return as part of the last word on the
// line.
std::string ShScript(std::initializer_list<std::string> lines) { return JoinLines(lines, "\n"); }

// Walks `value` and puts `prefix` before (or doubles) each listed UTF-8 sequence.
std::string EscapeSequences(const std::string& value, const auto& sequences, bool doubleIt,
                            std::string_view prefix = {}) {
    std::string out;
    // Room for a few escapes; a value that needs more just makes the string grow.
    out.reserve(value.size() + 8);
    std::string_view rest = value;
    while (!rest.empty()) {
        bool matched = false;
        for (std::string_view seq : sequences) {
            // Near the end substr yields fewer bytes than the sequence, which compares unequal, so
            // a cut-off sequence is never matched.
            if (rest.substr(0, seq.size()) == seq) {
                // Doubling repeats the very character found, so a curly quote is followed by the
                // same curly quote. Output is never scanned again, so an inserted prefix is not
                // itself escaped.
                out += doubleIt ? std::string(seq) : std::string(prefix);
                out += seq;
                rest.remove_prefix(seq.size());
                matched = true;
                break;
            }
        }
        if (!matched) {
            // Going byte by byte is sound in valid UTF-8: a continuation byte cannot start any of
            // the sequences, so no match begins inside a character.
            out += rest.front();
            rest.remove_prefix(1);
        }
    }
    return out;
}

// A shell pattern (as find -lname reads it) that matches `value` literally.
std::string ShGlobLiteral(const std::string& value) {
    // The result is only a pattern and still needs ShQuote before it enters a script. Example:
    // a[1]* becomes a\[1\]\*.
    std::string out;
    for (char c : value) {
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string PsDouble(const std::string& value) { return "\"" + EscapePsDoubleQuoted(value) + "\""; }
std::string PsSingle(const std::string& value) { return "'" + EscapePsSingleQuoted(value) + "'"; }

}  // namespace

std::string EscapePsDoubleQuoted(const std::string& value) {
    // The backtick is PowerShell's escape character, so it must be in the list itself, or one in
    // the value would swallow the character after it. With $ escaped, neither variables nor $(...)
    // expand: $x becomes `$x.
    static constexpr std::string_view sequences[] = {"`", "$", kPsDoubleQuotes[0], kPsDoubleQuotes[1],
                                                     kPsDoubleQuotes[2], kPsDoubleQuotes[3]};
    return EscapeSequences(value, sequences, false, "`");
}

std::string EscapePsSingleQuoted(const std::string& value) {
    // Inside single quotes PowerShell expands nothing, so $ and backticks stay as they are and
    // only quotes need doubling: it's becomes it''s.
    return EscapeSequences(value, kPsSingleQuotes, true);
}

// PowerShell's -EncodedCommand expects Base64 over UTF-16LE text, not over UTF-8.
std::string EncodePsCommand(const std::string& script) { return text::Base64(text::Utf16LeBytes(script)); }

std::string BuildShortcutScript(const std::string& shortcutPath, const std::string& targetExe,
                                const std::string& workingDirectory) {
    // CreateShortcut only prepares the object in memory; the link is written by Save, so every
    // property has to be set before it.
    return PsScript({
        "$WshShell = New-Object -ComObject WScript.Shell;",
        "$Shortcut = $WshShell.CreateShortcut(" + PsDouble(shortcutPath) + ");",
        "$Shortcut.TargetPath = " + PsDouble(targetExe) + ";",
        "$Shortcut.IconLocation = " + PsDouble(targetExe) + ";",
        "$Shortcut.WorkingDirectory = " + PsDouble(workingDirectory) + ";",
        "$Shortcut.Save();",
    });
}

std::string BuildUninstallScript(const std::string& startMenuShortcut, const std::string& desktopShortcut,
                                 const std::string& installLocation) {
    // A process counts as inside when its path starts with the folder plus a separator, so a
    // sibling folder such as ".zelvo-chat-old" is left alone.
    return PsScript({
        "$ErrorActionPreference = 'SilentlyContinue'",
        "$startMenuShortcut = " + PsDouble(startMenuShortcut),
        "$desktopShortcut = " + PsDouble(desktopShortcut),
        "$installLocation = " + PsDouble(installLocation),
        "if (Test-Path -LiteralPath $startMenuShortcut) { Remove-Item -LiteralPath $startMenuShortcut -Force }",
        "if (Test-Path -LiteralPath $desktopShortcut) { Remove-Item -LiteralPath $desktopShortcut -Force }",
        "$insidePrefix = $installLocation.TrimEnd('\\') + '\\'",
        "$processes = Get-CimInstance -ClassName Win32_Process",
        "if (-not $processes) { $processes = Get-WmiObject -Class Win32_Process }",
        "foreach ($process in $processes) { if ($process.ExecutablePath -and "
        "$process.ExecutablePath.StartsWith($insidePrefix, [System.StringComparison]::OrdinalIgnoreCase)) "
        "{ Stop-Process -Id $process.ProcessId -Force } }",
        "if (Test-Path -LiteralPath $installLocation) { Remove-Item -LiteralPath $installLocation -Recurse -Force }",
        "$uninstallKey = 'HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZelvoChat'",
        "if (Test-Path -LiteralPath $uninstallKey) { Remove-Item -LiteralPath $uninstallKey -Recurse -Force }",
    });
}

std::string BuildUninstallCommandLine(const std::string& powerShell, const std::string& uninstallScript) {
    // Base64 holds no blanks or quotes, so the script needs no quoting here. The PowerShell path
    // is put in quotes unescaped and must not contain a double quote.
    return "\"" + powerShell + "\" -NoProfile -ExecutionPolicy Bypass -EncodedCommand " + EncodePsCommand(uninstallScript);
}

std::string BuildReplaceLauncherScript(const std::string& launcherPath, std::int64_t processId,
                                       const std::string& stagedLauncherPath) {
    // File.Replace renames the staged file over the installed one in one step (Move covers a
    // missing installed launcher); if both fail the old launcher stays and is started.
    return PsScript({
        "$launcher = " + PsSingle(launcherPath),
        "$staged = " + PsSingle(stagedLauncherPath),
        "$launcherProcessId = " + std::to_string(processId),
        "while (Get-Process -Id $launcherProcessId -ErrorAction SilentlyContinue) { Start-Sleep -Milliseconds 500 }",
        "try { [System.IO.File]::Replace($staged, $launcher, [NullString]::Value) } "
        "catch { try { [System.IO.File]::Move($staged, $launcher) } catch { } }",
        "Start-Process -FilePath $launcher",
    });
}

std::string ShQuote(const std::string& value) {
    // A single quote cannot be escaped within single quotes, so the literal is closed, a
    // double-quoted ' is added and the literal reopened: it's becomes 'it'"'"'s'. An empty value
    // gives '', still one argument.
    return "'" + text::ReplaceAll(value, "'", "'\"'\"'") + "'";
}

std::string BuildShUninstallScript(const std::string& startMenuShortcut, const std::string& desktopShortcut,
                                   const std::string& installLocation, const std::string& resolvedInstallLocation,
                                   const std::string& keyStoreFile) {
    // One find over /proc/<pid>/exe (which holds the resolved path) picks the processes to stop:
    // "<folder>/*" as a literal prefix matches whole components only, so a sibling folder such
    // as ".zelvo-chat-old" is left alone.
    auto inside = [](const std::string& folder) { return "-lname " + ShQuote(ShGlobLiteral(folder) + "/*"); };
    // Processes are stopped before their folder is removed. Both spellings of the folder are
    // tested, as they differ when it is reached through a symbolic link. %h prints /proc/123, from
    // which the loop strips /proc/ to get the id. The find line ends in a pipe, so the loop must
    // stay the next line.
    return ShScript({
        "startMenuShortcut=" + ShQuote(startMenuShortcut),
        "desktopShortcut=" + ShQuote(desktopShortcut),
        "installLocation=" + ShQuote(installLocation),
        "keyStoreFile=" + ShQuote(keyStoreFile),
        "rm -f -- \"$startMenuShortcut\" \"$desktopShortcut\"",
        "find /proc/[0-9]*/exe -maxdepth 0 \\( " + inside(installLocation) + " -o " +
            inside(resolvedInstallLocation) + " \\) -printf '%h\\n' 2>/dev/null |",
        "  while IFS= read -r processFolder; do kill -KILL \"${processFolder#/proc/}\" 2>/dev/null; done",
        "rm -rf -- \"$installLocation\"",
        "rm -f -- \"$keyStoreFile\"",
    });
}

// The script is quoted as a whole, so the quotes its own lines contain are escaped once more and
// sh receives it as a single argument.
std::string BuildShCommandLine(const std::string& script) { return "/bin/sh -c " + ShQuote(script); }

std::string BuildShReplaceLauncherScript(const std::string& launcherPath, std::int64_t processId,
                                         const std::string& stagedLauncherPath) {
    // A zombie has ended too: its file is no longer in use. mv -T renames over the old file in
    // one step and never moves into a folder; when it fails the old launcher stays and starts.
    return ShScript({
        "launcher=" + ShQuote(launcherPath),
        "staged=" + ShQuote(stagedLauncherPath),
        "launcherProcessId=" + std::to_string(processId),
        "alive() { kill -0 \"$launcherProcessId\" 2>/dev/null && "
        "! grep -q '^State:[[:space:]]*Z' \"/proc/$launcherProcessId/status\" 2>/dev/null; }",
        "while alive; do sleep 0.5; done",
        "mv -f -T -- \"$staged\" \"$launcher\"",
        "exec \"$launcher\"",
    });
}

std::string DesktopExecArgument(const std::string& value) {
    std::string out = "\"";
    for (char c : value) {
        // These four stay special inside the double quotes of an Exec argument. The result still
        // has to pass through DesktopStringValue before it goes into the file.
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';  // a literal percent sign is "%%" (field codes)
        out += c;
    }
    return out + "\"";
}

std::string DesktopStringValue(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            // Readers skip blanks after the equals sign, so only a leading space needs \s: " a b"
            // becomes "\sa b".
            case ' ': out += i == 0 ? "\\s" : " "; break;
            default: out += c;
        }
    }
    return out;
}

std::string BuildDesktopEntry(const std::string& name, const std::string& targetExe,
                              const std::string& workingDirectory) {
    // Exec is escaped twice, argument first and string value second, because a reader undoes them
    // in reverse: a$b becomes "a\$b", then "a\\$b". Path and Icon are plain strings without field
    // codes, so a percent sign stays single there. As line breaks are escaped, no value can start
    // a new key.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + DesktopStringValue(name) + "\n"
           "Exec=" + DesktopStringValue(DesktopExecArgument(targetExe)) + "\n"
           "Path=" + DesktopStringValue(workingDirectory) + "\n"
           "Icon=" + DesktopStringValue(targetExe) + "\n"
           "Terminal=false\n";
}

}  // namespace zelvo::scripts
