// The PowerShell texts are checked word for word with hostile paths, and their encoded form is
// decoded back; the sh scripts are run for real in the integration suite.
#include <gtest/gtest.h>

#include <string>

#include "common/text.h"
#include "platform/desktop_scripts.h"

namespace zelvo::scripts {
namespace {

// A user folder with every character that could end or bend a PowerShell string.
const std::string kHome = R"(C:\Users\Jo $env:TEMP `n "q" “a” „b” 'c' ‘d’ Юля)";
// A backtick goes before the dollar, the backtick, the straight double quote and the three curly
// double quotes. Single quotes and the Cyrillic name stay as they are.
const std::string kHomeEscaped = R"(C:\Users\Jo `$env:TEMP ``n `"q`" `“a`” `„b`” 'c' ‘d’ Юля)";
// The same for single quotes.
const std::string kQuoteHome = R"(C:\Users\O'Brien ‘d’ ‚e‛ “q” $x `y)";
// Each single quote is doubled with its own kind, as PowerShell takes the curly ones for string
// ends too. Double quotes, dollar and backtick stay.
const std::string kQuoteHomeEscaped = R"(C:\Users\O''Brien ‘‘d’’ ‚‚e‛‛ “q” $x `y)";

// Gathers 6 bits per character and gives out a byte as soon as 8 are there. "FgQ=" has the values
// 5, 32 and 16: the first two make 12 bits, of which 0x16 goes out, and the remaining 4 with the
// next 6 give 0x04. Decoding ends at the first equals sign.
std::string Base64Decode(const std::string& in) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : in) {
        if (c == '=') break;
        auto pos = alphabet.find(c);
        if (pos == std::string::npos) throw std::runtime_error("not Base64");
        buffer = (buffer << 6) | unsigned(pos);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // Bits already given out are still in the buffer above the new byte, so they are
            // masked off.
            out.push_back(char((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

// The script text PowerShell would see for an encoded command.
std::string DecodePsCommand(const std::string& base64) {
    std::string bytes = Base64Decode(base64);
    if (bytes.size() % 2 != 0) throw std::runtime_error("odd UTF-16 length");
    // A byte-order mark would reach PowerShell as the first character of the script, so its
    // presence fails the test.
    if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE)
        throw std::runtime_error("byte-order mark");
    std::u16string utf16;
    // Puts the low byte first. Without the casts a signed char of 0x80 or more would be extended
    // with ones and spoil the high half.
    for (size_t i = 0; i < bytes.size(); i += 2)
        utf16.push_back(char16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8)));
    return text::Utf16ToUtf8(utf16);
}

TEST(PsEscaping, DoubleQuotedGetsBacktickBeforeEveryActiveCharacter) {
    struct Case { std::string in, out; } cases[] = {
        {"plain C:\\path", "plain C:\\path"},
        {"$", "`$"},
        {"`", "``"},
        {"\"", "`\""},
        {"\u201C\u201D\u201E", "`\u201C`\u201D`\u201E"},
        {"'\u2018\u2019", "'\u2018\u2019"},  // single quotes mean nothing inside double quotes
        {kHome, kHomeEscaped},
    };
    // EXPECT lets the loop go on, so one run shows each row that fails.
    for (const auto& c : cases) EXPECT_EQ(EscapePsDoubleQuoted(c.in), c.out) << c.in;
}

TEST(PsEscaping, SingleQuotedDoublesEveryQuoteKind) {
    struct Case { std::string in, out; } cases[] = {
        {"plain", "plain"},
        {"'", "''"},
        {"\u2018\u2019\u201A\u201B", "\u2018\u2018\u2019\u2019\u201A\u201A\u201B\u201B"},
        {"$x `y \"z\"", "$x `y \"z\""},  // nothing is active inside single quotes
        {kQuoteHome, kQuoteHomeEscaped},
    };
    for (const auto& c : cases) EXPECT_EQ(EscapePsSingleQuoted(c.in), c.out) << c.in;
}

TEST(PsEncoding, IsBase64OfUtf16LittleEndianWithoutByteOrderMark) {
    // Fixed values keep the encoder and the decoder above from agreeing on the same mistake. "dir"
    // is 6 bytes in UTF-16 and needs no padding, while the one Cyrillic letter is 2 bytes and
    // needs one equals sign.
    EXPECT_EQ(EncodePsCommand("dir"), "ZABpAHIA");
    EXPECT_EQ(EncodePsCommand("Ж"), "FgQ=");
    EXPECT_EQ(DecodePsCommand(EncodePsCommand(kHome + "\r\n" + kQuoteHome)), kHome + "\r\n" + kQuoteHome);
}

TEST(ShortcutScript, SixLinesWithEscapedPaths) {
    const std::string root = kHome + R"(\AppData\Roaming\.zelvo-chat)";
    // The part appended to the home folder holds nothing that needs escaping, so the escaped home
    // can be joined with it as it is.
    const std::string rootEscaped = kHomeEscaped + R"(\AppData\Roaming\.zelvo-chat)";
    const std::string script =
        BuildShortcutScript(kHome + R"(\Desktop\Zelvo Chat.lnk)", root + R"(\ZelvoChat.exe)", root);
    EXPECT_EQ(script,
              "$WshShell = New-Object -ComObject WScript.Shell;\r\n"
              "$Shortcut = $WshShell.CreateShortcut(\"" + kHomeEscaped + R"(\Desktop\Zelvo Chat.lnk)" + "\");\r\n"
              "$Shortcut.TargetPath = \"" + rootEscaped + R"(\ZelvoChat.exe)" + "\";\r\n"
              "$Shortcut.IconLocation = \"" + rootEscaped + R"(\ZelvoChat.exe)" + "\";\r\n"
              "$Shortcut.WorkingDirectory = \"" + rootEscaped + "\";\r\n"
              "$Shortcut.Save();");
}

TEST(UninstallScript, GoldenTextAndCommandLine) {
    const std::string startMenu = kHome + R"(\Start Menu\Zelvo Chat.lnk)";
    const std::string desktop = kHome + R"(\Desktop\Zelvo Chat.lnk)";
    const std::string root = kHome + R"(\AppData\Roaming\.zelvo-chat)";
    // Paths enter the script once each, as double-quoted variables, and the later statements use
    // just the variables.
    const std::string script = BuildUninstallScript(startMenu, desktop, root);
    // The paths go to -LiteralPath so that brackets in a folder name are not read as wildcards.
    // The prefix for finding processes ends in a backslash, so a program in a folder such as
    // .zelvo-chat-old is not stopped. Processes are stopped before the folder is deleted because
    // Windows does not delete a running executable.
    const std::string expected =
        "$ErrorActionPreference = 'SilentlyContinue'\r\n"
        "$startMenuShortcut = \"" + kHomeEscaped + R"(\Start Menu\Zelvo Chat.lnk)" + "\"\r\n"
        "$desktopShortcut = \"" + kHomeEscaped + R"(\Desktop\Zelvo Chat.lnk)" + "\"\r\n"
        "$installLocation = \"" + kHomeEscaped + R"(\AppData\Roaming\.zelvo-chat)" + "\"\r\n"
        "if (Test-Path -LiteralPath $startMenuShortcut) { Remove-Item -LiteralPath $startMenuShortcut -Force }\r\n"
        "if (Test-Path -LiteralPath $desktopShortcut) { Remove-Item -LiteralPath $desktopShortcut -Force }\r\n"
        R"($insidePrefix = $installLocation.TrimEnd('\') + '\')" "\r\n"
        "$processes = Get-CimInstance -ClassName Win32_Process\r\n"
        "if (-not $processes) { $processes = Get-WmiObject -Class Win32_Process }\r\n"
        "foreach ($process in $processes) { if ($process.ExecutablePath -and "
        "$process.ExecutablePath.StartsWith($insidePrefix, [System.StringComparison]::OrdinalIgnoreCase)) "
        "{ Stop-Process -Id $process.ProcessId -Force } }\r\n"
        "if (Test-Path -LiteralPath $installLocation) { Remove-Item -LiteralPath $installLocation -Recurse -Force }\r\n"
        R"($uninstallKey = 'HKCU:\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZelvoChat')" "\r\n"
        "if (Test-Path -LiteralPath $uninstallKey) { Remove-Item -LiteralPath $uninstallKey -Recurse -Force }";
    EXPECT_EQ(script, expected);

    const std::string powerShell = R"(C:\Windows\System32\WindowsPowerShell\v1.0\powershell.exe)";
    const std::string prefix = "\"" + powerShell + "\" -NoProfile -ExecutionPolicy Bypass -EncodedCommand ";
    const std::string commandLine = BuildUninstallCommandLine(powerShell, script);
    // Stops the test here on a mismatch, since the next line cuts the command off at the prefix's
    // length.
    ASSERT_TRUE(text::StartsWith(commandLine, prefix));
    // The rest of the line is decoded as a whole, so nothing may follow the encoded script.
    EXPECT_EQ(DecodePsCommand(commandLine.substr(prefix.size())), expected);
}

TEST(ReplaceLauncherScript, GoldenTextWithApostrophesAndEncodedForm) {
    const std::string root = kQuoteHome + R"(\AppData\Roaming\.zelvo-chat)";
    const std::string rootEscaped = kQuoteHomeEscaped + R"(\AppData\Roaming\.zelvo-chat)";
    // The paths stand in single quotes in this script, hence the home folder with apostrophes.
    const std::string script =
        BuildReplaceLauncherScript(root + R"(\ZelvoChat.exe)", 4242, root + R"(\ZelvoChat.exe.new)");
    // The script asks every 500 ms whether process 4242 is still there, because Windows does not
    // let a running executable be overwritten. Replace needs an existing launcher; if it fails,
    // Move puts the staged file in place where none stands. The launcher is started even when both
    // fail, so the user gets the old one back if it is still there.
    const std::string expected =
        "$launcher = '" + rootEscaped + R"(\ZelvoChat.exe)" + "'\r\n"
        "$staged = '" + rootEscaped + R"(\ZelvoChat.exe.new)" + "'\r\n"
        "$launcherProcessId = 4242\r\n"
        "while (Get-Process -Id $launcherProcessId -ErrorAction SilentlyContinue) { Start-Sleep -Milliseconds 500 }\r\n"
        "try { [System.IO.File]::Replace($staged, $launcher, [NullString]::Value) } "
        "catch { try { [System.IO.File]::Move($staged, $launcher) } catch { } }\r\n"
        "Start-Process -FilePath $launcher";
    EXPECT_EQ(script, expected);
    EXPECT_EQ(DecodePsCommand(EncodePsCommand(script)), expected);
}

TEST(ShQuote, WrapsInSingleQuotesAndSplicesEachQuote) {
    // An empty argument must still be written as a pair of quotes, or the shell would drop it and
    // shift the ones after it.
    EXPECT_EQ(ShQuote(""), "''");
    EXPECT_EQ(ShQuote("a b$c`d\"e"), "'a b$c`d\"e'");
    // Nothing can be escaped inside single quotes in sh, so the string is closed, the quote is
    // added within double quotes, and the string is opened again.
    EXPECT_EQ(ShQuote("a'b"), "'a'\"'\"'b'");
    EXPECT_EQ(ShQuote("''"), "''\"'\"''\"'\"''");
}

TEST(DesktopEntry, ExecIsQuotedThenKeyFileEscaped) {
    // The Exec line is escaped twice. Its quoting first puts a backslash before quote, dollar,
    // backtick and backslash and doubles the percent sign; the key-file rules then double each
    // backslash and write the line break as \n. One backslash in the path thus becomes four, while
    // Path and Icon go through the second step alone and show two.
    const std::string target = "/home/u/My \"Apps\" $HOME `x` 50% back\\slash\nline/ZelvoChat.exe";
    const std::string folder = "/home/u/My \"Apps\" $HOME `x` 50% back\\slash\nline";
    EXPECT_EQ(BuildDesktopEntry("Zelvo Chat", target, folder),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Zelvo Chat\n"
              R"(Exec="/home/u/My \\"Apps\\" \\$HOME \\`x\\` 50%% back\\\\slash\nline/ZelvoChat.exe")" "\n"
              R"(Path=/home/u/My "Apps" $HOME `x` 50% back\\slash\nline)" "\n"
              R"(Icon=/home/u/My "Apps" $HOME `x` 50% back\\slash\nline/ZelvoChat.exe)" "\n"
              "Terminal=false\n");
    // Readers of the format trim blanks after the equals sign, so a leading space has to be
    // written as \s to survive.
    EXPECT_EQ(DesktopStringValue(" lead\ttab\r"), "\\slead\\ttab\\r");
}

}  // namespace
}  // namespace zelvo::scripts
