#include "cli_args.hpp"

#include <cctype>

#include "errors.hpp"
#include "messages.hpp"

namespace vorn_cli {

ArgReader::ArgReader(int argc, char **argv, int first) {
    for (int i = first; i < argc; ++i) args_.emplace_back(argv[i]);
}

bool ArgReader::next(std::string &arg) {
    while (pos_ < args_.size()) {
        arg = args_[pos_++];
        if (!options_ended_ && arg == "--") {
            options_ended_ = true;
            continue;
        }
        return true;
    }
    return false;
}

bool ArgReader::is_option(const std::string &arg) const {
    return !options_ended_ && arg.size() > 1 && arg[0] == '-';
}

std::string ArgReader::value(const std::string &arg, const std::string &name) {
    if (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0) {
        // "--name=V" or "-oV"
        const std::size_t skip = name.size() + (arg[name.size()] == '=' ? 1 : 0);
        return arg.substr(skip);
    }
    if (pos_ >= args_.size()) usage_error("option " + name + " needs a value");
    return args_[pos_++];
}

bool handle_common_option(const std::string &arg, bool &help) {
    if (arg == "-h" || arg == "--help") {
        help = true;
        return true;
    }
    if (arg == "-q" || arg == "--quiet") {
        set_verbosity(verbosity() - 1 < 0 ? 0 : verbosity() - 1);
        return true;
    }
    if (arg == "-v" || arg == "--verbose") {
        set_verbosity(verbosity() + 1);
        return true;
    }
    if (arg == "-vv") {
        set_verbosity(verbosity() + 2);
        return true;
    }
    return false;
}

std::uint64_t parse_size(const std::string &text, const std::string &option) {
    std::size_t i = 0;
    std::uint64_t value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        if (value > (UINT64_MAX - digit) / 10) usage_error(option + ": number too large: " + text);
        value = value * 10 + digit;
        ++i;
    }
    if (i == 0) usage_error(option + ": not a number: '" + text + "'");
    unsigned shift = 0;
    if (i < text.size()) {
        switch (std::toupper(static_cast<unsigned char>(text[i]))) {
            case 'K': shift = 10; break;
            case 'M': shift = 20; break;
            case 'G': shift = 30; break;
            default: usage_error(option + ": bad size '" + text + "'");
        }
        ++i;
        // Accept "KiB" and "KB" spellings too.
        if (i < text.size() && (text[i] == 'i' || text[i] == 'I')) ++i;
        if (i < text.size() && (text[i] == 'b' || text[i] == 'B')) ++i;
    }
    if (i != text.size()) usage_error(option + ": bad size '" + text + "'");
    if (shift != 0 && value > (UINT64_MAX >> shift)) usage_error(option + ": number too large: " + text);
    return value << shift;
}

namespace {

int parse_level(const std::string &text) {
    if (text.empty() || text.size() > 2) usage_error("bad level '" + text + "' (1..22)");
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) usage_error("bad level '" + text + "' (1..22)");
    }
    const int level = std::stoi(text);
    if (level < 1 || level > 22) usage_error("bad level '" + text + "' (1..22)");
    return level;
}

}  // namespace

std::vector<int> parse_levels(const std::string &text) {
    std::vector<int> levels;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        const std::string item = text.substr(start, comma - start);
        const std::size_t dash = item.find('-');
        if (dash == std::string::npos) {
            levels.push_back(parse_level(item));
        } else {
            const int low = parse_level(item.substr(0, dash));
            const int high = parse_level(item.substr(dash + 1));
            if (low > high) usage_error("bad level range '" + item + "'");
            for (int level = low; level <= high; ++level) levels.push_back(level);
        }
        start = comma + 1;
    }
    return levels;
}

int level_option(const std::string &arg) {
    if (arg.size() < 2 || arg.size() > 3 || arg[0] != '-') return 0;
    for (std::size_t i = 1; i < arg.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(arg[i]))) return 0;
    }
    const int level = std::stoi(arg.substr(1));
    if (level < 1 || level > 22) usage_error("bad compression level '" + arg + "' (-1..-19, or -20..-22 with --ultra)");
    return level;
}

}  // namespace vorn_cli
