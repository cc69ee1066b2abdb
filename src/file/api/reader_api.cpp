// Exported entry points of libvornfile's random access: argument checks,
// then the reader.
#include "file/seek/seekable_reader.hpp"

// Holds the reader by value, so handle and reader share one allocation and one lifetime.
struct VornfileReader {
    vorn::file::SeekableReader reader;
};

extern "C" {

// The handle is built in memory from allocate_bytes(), so it must go back through
// vornfile_reader_free(); delete or free() would not match.
VORNFILE_API VornfileReader *vornfile_reader_create(void) {
    return new (vorn::allocate_bytes(sizeof(VornfileReader))) VornfileReader();
}

// Undoes the creation in reverse: the destructor runs while the memory is still held, then the
// bytes are released. Null is ignored.
VORNFILE_API void vornfile_reader_free(VornfileReader *reader) {
    if (reader == nullptr) return;
    reader->~VornfileReader();
    vorn::release_bytes(reader);
}

VORNFILE_API VornfileStatus vornfile_reader_set_parameter(VornfileReader *reader,
                                                          VornfileDParameter parameter, int64_t value) {
    if (reader == nullptr) return VORNFILE_ERROR_INVALID_ARGUMENT;
    return reader->reader.set_parameter(parameter, value);
}

// A null reader gives 0 here and in the two length getters below, as there is no status to return.
VORNFILE_API uint64_t vornfile_reader_refused_block_len(const VornfileReader *reader) {
    return reader == nullptr ? 0 : reader->reader.refused_block_len();
}

VORNFILE_API VornfileStatus vornfile_reader_reset(VornfileReader *reader) {
    if (reader == nullptr) return VORNFILE_ERROR_INVALID_ARGUMENT;
    reader->reader.reset();
    return VORNFILE_OK;
}

// The read callback is the one member checked here; the rest of the source goes to the reader as
// given.
VORNFILE_API VornfileStatus vornfile_reader_open(VornfileReader *reader, const VornfileSource *source) {
    if (reader == nullptr || source == nullptr || source->read == nullptr)
        return VORNFILE_ERROR_INVALID_ARGUMENT;
    return reader->reader.open_callback(*source);
}

// Null data with size zero is not an argument error: it goes on to the reader, whose status is
// returned.
VORNFILE_API VornfileStatus vornfile_reader_open_memory(VornfileReader *reader, const uint8_t *data,
                                                        size_t size) {
    if (reader == nullptr || (data == nullptr && size != 0)) return VORNFILE_ERROR_INVALID_ARGUMENT;
    return reader->reader.open_memory(data, size);
}

VORNFILE_API uint64_t vornfile_reader_text_len(const VornfileReader *reader) {
    return reader == nullptr ? 0 : reader->reader.text_len();
}

VORNFILE_API uint64_t vornfile_reader_block_count(const VornfileReader *reader) {
    return reader == nullptr ? 0 : reader->reader.block_count();
}

VORNFILE_API VornfileStatus vornfile_reader_get_block(VornfileReader *reader, uint64_t index,
                                                      VornfileBlockEntry *entry) {
    if (reader == nullptr || entry == nullptr) return VORNFILE_ERROR_INVALID_ARGUMENT;
    return reader->reader.get_block(index, *entry);
}

VORNFILE_API VornfileStatus vornfile_reader_read(VornfileReader *reader, uint64_t offset, uint8_t *dst,
                                                 size_t size, size_t *read_len) {
    // Cleared before the other checks, so that a call refused for its arguments still reports zero
    // bytes read and the caller never sees a stale count.
    if (read_len != nullptr) *read_len = 0;
    // A null 'dst' is accepted for a read of zero bytes.
    if (reader == nullptr || read_len == nullptr || (dst == nullptr && size != 0)) {
        return VORNFILE_ERROR_INVALID_ARGUMENT;
    }
    return reader->reader.read(offset, dst, size, *read_len);
}

}  // extern "C"
