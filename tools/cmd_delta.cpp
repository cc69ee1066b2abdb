// vorn delta / vorn undelta: the 32-bit integer transform on whole files.
#include <string>
#include <vector>

#include "commands.hpp"
#include "errors.hpp"
#include "input_file.hpp"
#include "messages.hpp"
#include "output_file.hpp"
#include "vorn.h"

namespace vorn_cli {

int run_delta(const Settings &settings) {
    const bool inverse = settings.mode == Mode::Undelta;
    const std::string command = mode_word(settings.mode);
    const std::string suffix = ".delta";
    if (settings.operands.size() > 1) usage_error(command + ": only one input file may be given");
    const std::string input = settings.operands.empty() ? "-" : settings.operands[0];
    // An empty name given as the output counts as none, and the name is then derived from the
    // input.
    std::string output = settings.output.value_or("");
    if (output.empty()) {
        if (is_stdio(input)) {
            output = "-";
        } else if (!inverse) {
            // "a.bin" becomes "a.bin.delta", and the inverse below turns it back into "a.bin". The
            // size test there is strict, so a file named just ".delta" is refused and does not
            // yield an empty name.
            output = input + suffix;
        } else if (input.size() > suffix.size() &&
                   input.compare(input.size() - suffix.size(), suffix.size(), suffix) == 0) {
            output = input.substr(0, input.size() - suffix.size());
        } else {
            usage_error("undelta: " + input + ": name does not end in .delta; give the output with -o");
        }
    }
    InputFile in(input);
    // Opened after the input, which it takes as an argument.
    OutputFile out(output, settings.force, in);
    const std::span<const std::uint8_t> data = in.whole();
    // One byte more than needed keeps the pointers valid for empty inputs.
    std::vector<std::uint8_t> result(data.size() + 1);
    // With no data the length passed is 0, so any valid address serves as the source.
    const std::uint8_t *source = data.empty() ? result.data() : data.data();
    const StatusCode status = inverse ? vorn_inverse_delta_transpose(source, data.size(), result.data())
                                      : vorn_delta_transpose(source, data.size(), result.data());
    // Checked before anything is written, so a failed transform puts no bytes into the output.
    if (status != STATUS_OK)
        data_error(in.name(), "transform failed (status " + std::to_string(status) + ")");
    // Writes data.size() bytes, without the spare one: the transform keeps the length.
    out.write(result.data(), data.size());
    out.commit();
    // At normal verbosity the summary is left out when the data itself goes to standard output.
    if (verbosity() >= 2 || (verbosity() >= 1 && !out.is_stdout())) {
        // 10 bytes are reported as 2 values and 2 bytes kept as they are.
        const std::size_t values = data.size() / 4;
        const std::size_t rest = data.size() % 4;
        note(1, in.name() + ": " + std::to_string(data.size()) + (data.size() == 1 ? " byte (" : " bytes (") +
                    std::to_string(values) + (values == 1 ? " value" : " values") +
                    (rest == 0 ? std::string()
                               : " and " + std::to_string(rest) + (rest == 1 ? " byte" : " bytes") +
                                     " kept as they are") +
                    ") -> " + out.name());
    }
    return EXIT_OK;
}

}  // namespace vorn_cli
