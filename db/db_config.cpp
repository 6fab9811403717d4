#include "db/db_config.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

const char* const kDbConfigFileName = "TallyphonDb.cfg";

namespace {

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
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (errno == ENOENT) return out;
        out.Ok = false;
        out.Error = "Не удалось прочитать файл «" + path + "»: " + std::strerror(errno);
        return out;
    }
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
    if (in.bad()) {
        out.Ok = false;
        out.Config = {};
        out.Error = "Не удалось прочитать файл «" + path + "»";
        return out;
    }
    if (haveConn != haveSite)
        return refuse(lineNo, haveConn ? "нет строки SITE=" : "нет строки CONNINFO=");
    return out;
}

std::string ConnInfoForDisplay(const std::string& connInfo) {
    // key=value form: password=secret or password='se cret'.
    static const std::regex keyword(R"((password\s*=\s*)('(?:[^'\\]|\\.)*'|\S+))",
                                    std::regex::icase);
    // URI form: postgresql://user:secret@host and ?password=secret.
    static const std::regex uriUser(R"(^(postgres(?:ql)?://[^:/@?]*:)[^@/?]*@)", std::regex::icase);
    static const std::regex uriParam(R"(([?&]password=)[^&]*)", std::regex::icase);
    if (std::regex_search(connInfo, std::regex("^postgres(ql)?://", std::regex::icase))) {
        const std::string s = std::regex_replace(connInfo, uriUser, "$1***@");
        return std::regex_replace(s, uriParam, "$1***");
    }
    return std::regex_replace(connInfo, keyword, "$1***");
}
