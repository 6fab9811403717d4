#include "db/db_config.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "base/fd.h"

const char* const kDbConfigFileName = "TallyphonDb.cfg";

namespace {

// Two lines of settings; anything far larger is not this file.
constexpr size_t kMaxDbConfigSize = size_t{64} << 10;

// The permission bits of mode as chmod takes them, "0644".
std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Length of the UTF-8 sequence starting at s[i], or 0 when it is not well
// formed.
size_t Utf8Length(const std::string& s, size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || (n > 1 && c < 0xC2) || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    return n;
}

}  // namespace

std::string CheckSiteName(const std::string& name) {
    if (name.empty()) return "имя площадки пустое";
    size_t chars = 0;
    for (size_t i = 0; i < name.size(); ++chars) {
        const size_t n = Utf8Length(name, i);
        if (n == 0) return "имя площадки не в кодировке UTF-8";
        const auto c = static_cast<unsigned char>(name[i]);
        if (n == 1 && (c < 0x20 || c == 0x7F)) return "в имени площадки управляющий символ";
        i += n;
    }
    if (chars > 64) return "имя площадки длиннее 64 символов";
    return {};
}

TDbConfigLoad LoadDbConfig(const std::string& startDir) {
    TDbConfigLoad out;
    const std::string path =
        (startDir.empty() ? std::string() : startDir + "/") + kDbConfigFileName;
    const auto fail = [&](const std::string& why) {
        out.Ok = false;
        out.Error = why;
        return out;
    };
    // O_NONBLOCK: a FIFO under the name must not hold the start; it is
    // refused as not being a regular file, as a device is.
    const TFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.IsOpen()) {
        if (errno == ENOENT) return out;
        return fail("Не удалось прочитать файл «" + path + "»: " + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail("Файл «" + path + "» не является обычным файлом");
    std::string text;
    if (!ReadAtMost(file.Get(), kMaxDbConfigSize, text))
        return fail("Не удалось прочитать файл «" + path + "»: " + std::strerror(errno));
    if (text.size() > kMaxDbConfigSize)
        return fail("Файл «" + path + "» больше 64 КиБ: это не файл настроек базы данных");
    std::istringstream in(text);
    auto refuse = [&](int lineNo, const std::string& why) {
        out.Ok = false;
        out.Config = {};
        out.Error = "Файл «" + path + "», строка " + std::to_string(lineNo) + ": " + why;
        return out;
    };
    bool haveConn = false, haveSite = false;
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (lineNo == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) return refuse(lineNo, "нет знака «=»");
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "CONNINFO") {
            if (haveConn) return refuse(lineNo, "CONNINFO указан второй раз");
            if (value.empty()) return refuse(lineNo, "CONNINFO пустой");
            haveConn = true;
            out.Config.ConnInfo = value;
        } else if (key == "SITE") {
            if (haveSite) return refuse(lineNo, "SITE указан второй раз");
            const std::string why = CheckSiteName(value);
            if (!why.empty()) return refuse(lineNo, why);
            haveSite = true;
            out.Config.Site = value;
        } else {
            return refuse(lineNo, "неизвестный ключ «" + key + "»");
        }
    }
    if (haveConn != haveSite)
        return refuse(lineNo, haveConn ? "нет строки SITE=" : "нет строки CONNINFO=");
    // As ssh with a key file: a password others can read is no secret.
    if ((st.st_mode & (S_IRGRP | S_IROTH)) &&
        ConnInfoForDisplay(out.Config.ConnInfo) != out.Config.ConnInfo)
        out.Warning = "Файл «" + path + "» хранит пароль базы данных и доступен для чтения " +
                      "другим пользователям (права " + ModeText(st.st_mode) +
                      "); закройте его: chmod 600";
    return out;
}

std::string ConnInfoForDisplay(const std::string& connInfo) {
    std::string s = connInfo;
    const bool uri = s.rfind("postgresql://", 0) == 0 || s.rfind("postgres://", 0) == 0;
    if (uri) {
        // postgresql://user:secret@host/db?password=secret&...
        const size_t from = s.find("://") + 3;
        const size_t hostEnd = std::min(s.find('/', from), s.find('?', from));
        const size_t at = s.rfind('@', hostEnd);
        if (at != std::string::npos && at >= from) {
            const size_t colon = s.find(':', from);
            if (colon < at) s.replace(colon + 1, at - colon - 1, "***");
        }
        const size_t query = s.find('?');
        for (size_t p = query; p != std::string::npos && p < s.size(); p = s.find('&', p + 1)) {
            if (s.compare(p + 1, 9, "password=") != 0) continue;
            const size_t value = p + 10;
            s.replace(value, std::min(s.find('&', value), s.size()) - value, "***");
        }
        return s;
    }
    // keyword=value pairs: password=secret or password = 'se cret'.
    for (size_t p = s.find("password"); p != std::string::npos; p = s.find("password", p + 1)) {
        if (p > 0 && s[p - 1] != ' ' && s[p - 1] != '\t') continue;
        size_t i = p + 8;
        while (i < s.size() && s[i] == ' ')
            ++i;
        if (i >= s.size() || s[i] != '=') continue;
        ++i;
        while (i < s.size() && s[i] == ' ')
            ++i;
        size_t end = i;
        if (end < s.size() && s[end] == '\'') {
            for (++end; end < s.size() && s[end] != '\''; ++end)
                if (s[end] == '\\') ++end;
            end = std::min(end + 1, s.size());
        } else {
            while (end < s.size() && s[end] != ' ' && s[end] != '\t')
                ++end;
        }
        s.replace(i, end - i, "***");
    }
    return s;
}
