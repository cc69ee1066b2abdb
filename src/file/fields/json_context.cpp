#include "file/fields/json_context.hpp"

namespace vorn::file::fields {

void JsonContext::reset() noexcept {
    depth_ = 0;
    stack_[0] = KeyTable::NO_KEY;
    in_string_ = escaped_ = pending_key_ = false;
    spelling_len_ = 0;
}

void JsonContext::feed(const std::uint8_t *bytes, std::size_t size) noexcept {
    const std::uint8_t *p = bytes;
    const std::uint8_t *const end = bytes + size;
    while (p < end) {
        if (in_string_) {
            // The body of a string: gather its bytes (up to one past the
            // longest key, which marks it too long) until it ends. A line
            // feed ends it too: JSON strings hold none, and a text cut inside
            // a string finds its way out at the next line.
            while (p < end) {
                const std::uint8_t c = *p++;
                if (escaped_) {
                    escaped_ = false;
                } else if (c == '\\') {
                    escaped_ = true;
                } else if (c == '"') {
                    in_string_ = false;
                    pending_key_ = true;
                    break;
                } else if (c == '\n') {
                    in_string_ = false;
                    break;
                }
                if (spelling_len_ <= KeyTable::MAX_KEY_LEN) spelling_[spelling_len_++] = c;
            }
            continue;
        }
        const std::uint8_t c = *p++;
        switch (c) {
            case ' ': case '\t': case '\r': case '\n':
                break;
            case '"':
                in_string_ = true;
                pending_key_ = false;
                spelling_len_ = 0;
                break;
            case ':':
                if (pending_key_) set_key(keys_.intern(spelling_, spelling_len_));
                pending_key_ = false;
                break;
            case '{':
                push(KeyTable::NO_KEY);
                pending_key_ = false;
                break;
            case '[':
                push(key());
                pending_key_ = false;
                break;
            case '}': case ']':
                pop();
                pending_key_ = false;
                break;
            default:
                pending_key_ = false;
                break;
        }
    }
}

}  // namespace vorn::file::fields
