/*
 * Tracks which key a value at the current point of JSON-like bytes belongs to. Brackets move
 * through a stack of levels, a finished string is held as a possible name, and a colon makes it
 * the present level's key. The state outlives each call, so text may arrive in pieces, cut even
 * inside a string or an escape.
 */
#include "file/fields/json/json_context.hpp"

#include <algorithm>

namespace vorn::file::fields {

void JsonContext::reset() noexcept {
    depth_ = 0;
    // Deeper slots need no clearing: push() fills each before it is read.
    levels_[0] = {KeyTable::NO_KEY, 0, 0};
    in_string_ = escaped_ = pending_key_ = false;
    spelled_ = spelling_;
    spelling_len_ = 0;
    for (std::uint32_t &next : next_key_) next = KeyTable::NO_KEY;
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
                // After a backslash the next byte belongs to the string whatever it is, even when
                // it comes in a later call.
                if (!escaped_) {
                    // The plain bytes up to the next that matters, at once.
                    const std::uint8_t *stop = find_string_stop(p, end);
                    const auto plain = static_cast<std::size_t>(stop - p);
                    // The length stops at MAX_KEY_LEN + 1, so this cannot wrap; at 0, further
                    // bytes are dropped.
                    const std::size_t room = KeyTable::MAX_KEY_LEN + 1 - spelling_len_;
                    copy_bytes(spelling_ + spelling_len_, p, plain < room ? plain : room);
                    spelling_len_ += plain < room ? plain : room;
                    p = stop;
                    if (p == end) break;
                }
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
                    // pending_key_ is still false from the opening quote, so a string cut here
                    // never becomes a name.
                    in_string_ = false;
                    break;
                }
                if (spelling_len_ <= KeyTable::MAX_KEY_LEN) spelling_[spelling_len_++] = c;
            }
            continue;
        }
        const std::uint8_t c = *p++;
        switch (c) {
            case ' ':
                // Indentation comes in runs.
                p = skip_spaces(p, end);
                break;
            case '\t':
            case '\r':
            case '\n':
                break;
            case '"': {
                const std::uint8_t *stop = find_string_stop(p, end);
                // The name is not copied, so the caller's bytes must stay readable until its
                // colon, perhaps in a later call.
                if (stop < end && *stop == '"') {
                    // The whole string is here: read in place.
                    spelled_ = p;
                    spelling_len_ =
                        std::min<std::size_t>(static_cast<std::size_t>(stop - p), KeyTable::MAX_KEY_LEN + 1);
                    pending_key_ = true;
                    p = stop + 1;
                    break;
                }
                in_string_ = true;
                pending_key_ = false;
                spelled_ = spelling_;
                spelling_len_ = 0;
                break;
            }
            case ':':
                if (pending_key_) {
                    const std::uint32_t before = key();
                    // Over repeated {"a":1,"b":2}, NO_KEY leads to a and a to b, so from the
                    // second object on both guesses hold and nothing is interned.
                    std::uint32_t id = next_key_[before];
                    if (!keys_.spells(id, spelled_, spelling_len_)) {
                        id = keys_.intern(spelled_, spelling_len_);
                        next_key_[before] = id;
                    }
                    set_key(id);
                }
                pending_key_ = false;
                break;
            case '{':
                push(KeyTable::NO_KEY, false);
                pending_key_ = false;
                break;
            case '[':
                // The holder's key is read before the push, so in "a":[[1]] both depths carry a.
                push(key(), true);
                pending_key_ = false;
                break;
            case ',':
                // The elements of [7,8,9,10,11] stand at 0, 1, 2, 3, 3; a comma in an object
                // leaves the place alone.
                if (Level &here = levels_[level()]; here.array != 0 && here.place < 3) ++here.place;
                pending_key_ = false;
                break;
            case '}':
            case ']':
                // Either closer ends either kind of level, and one with nothing open leaves the
                // depth at 0.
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
