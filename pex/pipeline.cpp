// SPDX-License-Identifier: BSD-2-Clause
#include "pex/pipeline.h"

#include "support/alloc.h"
#include "support/concat.h"
#include "support/temp_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <unistd.h>

namespace zarn {

namespace {

// Chains programs so that each stage reads what the one before it wrote. Adding a stage settles
// its input first, then opens its output, which leaves the following stage's input in the same
// record as either stage_input_name or stage_input_fd, then its error output, and then spawns the
// program. Process ids gather in start order, and waited_count splits them into a collected front
// and a tail still to be waited for. Releasing closes descriptors and streams, ends and waits for
// that tail, and only then removes temporary files and frees the record.
void record_temp_file(pex_pipeline* pipeline, char* name) {
    pipeline->temp_files = static_cast<char**>(
        realloc_or_die(pipeline->temp_files, (pipeline->temp_file_count + 1) * sizeof(char*)));
    // The list takes over name: pex_release both removes the file and frees the string, so it must
    // come from malloc and have no other owner.
    pipeline->temp_files[pipeline->temp_file_count++] = name;
}

void record_program(pex_pipeline* pipeline, pid_t pid) {
    pipeline->program_ids = static_cast<pid_t*>(
        realloc_or_die(pipeline->program_ids, (pipeline->program_count + 1) * sizeof(pid_t)));
    // The index given here is also the program's index in statuses and timings.
    pipeline->program_ids[pipeline->program_count++] = pid;
}

// Clears the flag together with the name, so that neither the next stage nor pex_release can free
// the string again.
void free_stage_input_name(pex_pipeline* pipeline) {
    if (pipeline->stage_input_name_owned)
        std::free(const_cast<char*>(pipeline->stage_input_name));
    pipeline->stage_input_name_owned = 0;
    pipeline->stage_input_name = nullptr;
}

// Opens the stage's output and sets out; may change stage_input_fd and
// stage_input_name. Returns a message on failure.
const char* choose_output(pex_pipeline* pipeline, int stage_flags, const char* stdout_name,
                          int* out, int* error_number) {
    const pex_ops* ops = pipeline->ops;
    const char* out_name = nullptr;
    char* made_name = nullptr; // a final stage's base + suffix, freed after the open

    // Tested before the pipe flag, so a final stage writes to a file or standard output in both
    // modes.
    if (stage_flags & PEX_FINAL_STAGE) {
        if (stdout_name == nullptr) {
            *out = 1;
        } else if (stage_flags & PEX_NAME_SUFFIX) {
            // A null base ends the list at once: the name is empty and
            // cannot be opened.
            made_name = concat_strings(pipeline->temp_name_base, stdout_name, nullptr);
            out_name = made_name;
        } else {
            out_name = stdout_name;
        }
        // With no name and no descriptor left, a further stage is refused as "pipeline already
        // complete".
        pipeline->stage_input_fd = -1;
    } else if (pipeline->pipeline_flags & PEX_PIPE_STAGES) {
        int fds[2];
        if (ops->create_pipe(pipeline, fds, stage_flags & PEX_BINARY_OUT) < 0) {
            *error_number = errno;
            return "pipe";
        }
        // Replaces the descriptor this stage reads from; the caller has already copied that one
        // into its own variable.
        pipeline->stage_input_fd = fds[0];
        *out = fds[1];
    } else {
        const char* name = pex_stage_temp_name(pipeline, stage_flags, stdout_name);
        if (name == nullptr) {
            *error_number = 0;
            return "could not create temporary file";
        }
        // The name has one owner. Once recorded, it belongs to temp_files and stage_input_name
        // merely points at it, so owned stays 0. With PEX_KEEP_TEMPS nothing is recorded, and
        // stage_input_name owns the string unless it is the caller's stdout_name. The caller's
        // string is duplicated for the list, because the list frees its entries. It is still used
        // directly as stage_input_name, so it must stay valid until the next stage has opened it.
        int owned = 0;
        if (!(pipeline->pipeline_flags & PEX_KEEP_TEMPS))
            record_temp_file(pipeline, name != stdout_name ? const_cast<char*>(name)
                                                           : strdup_or_die(stdout_name));
        else
            owned = name != stdout_name;
        // The next stage (or pex_open_output) reads what this one writes.
        pipeline->stage_input_name = name;
        pipeline->stage_input_name_owned = owned;
        out_name = name;
    }

    if (out_name != nullptr) {
        *out = ops->open_for_writing(pipeline, out_name, stage_flags & PEX_BINARY_OUT,
                                     stage_flags & PEX_OUT_APPEND);
        // free may change errno, so the result of the open is saved first.
        int saved = errno;
        std::free(made_name);
        if (*out < 0) {
            *error_number = saved;
            return "open temporary output file";
        }
    }
    return nullptr;
}

// Opens the stage's error output and sets err; may set error_pipe_fd.
const char* choose_error(pex_pipeline* pipeline, int stage_flags, const char* errname, int* err,
                         int* error_number) {
    const pex_ops* ops = pipeline->ops;
    if ((stage_flags & PEX_STDERR_TO_PIPE) && errname != nullptr) {
        *error_number = 0;
        return "both ERRNAME and PEX_STDERR_TO_PIPE specified.";
    }
    // A held error pipe means an earlier stage asked for PEX_STDERR_TO_PIPE. That stage has to be
    // the last, whatever flags the new one carries.
    if (pipeline->error_pipe_fd != -1) {
        *error_number = 0;
        return "PEX_STDERR_TO_PIPE used in the middle of pipeline";
    }
    if (errname != nullptr) {
        *err = ops->open_for_writing(pipeline, errname, stage_flags & PEX_BINARY_ERR,
                                     stage_flags & PEX_ERR_APPEND);
        if (*err < 0) {
            *error_number = errno;
            return "open error file";
        }
    } else if (stage_flags & PEX_STDERR_TO_PIPE) {
        int fds[2];
        if (ops->create_pipe(pipeline, fds, stage_flags & PEX_BINARY_ERR) < 0) {
            *error_number = errno;
            return "pipe";
        }
        pipeline->error_pipe_fd = fds[0];
        *err = fds[1];
    } else {
        *err = 2;
    }
    return nullptr;
}

} // namespace

pex_pipeline* pex_create_with_ops(int pipeline_flags, const char* caller_name,
                                  const char* temp_name_base, const pex_ops* ops) {
    auto* pipeline = static_cast<pex_pipeline*>(alloc_or_die(sizeof(pex_pipeline)));
    *pipeline = pex_pipeline{};
    pipeline->pipeline_flags = pipeline_flags;
    pipeline->caller_name = caller_name;
    pipeline->temp_name_base = temp_name_base;
    // The first stage reads standard input unless a stage_input_name is set before it is added.
    pipeline->stage_input_fd = 0;
    pipeline->error_pipe_fd = -1;
    pipeline->ops = ops;
    return pipeline;
}

const char* pex_add_stage_env(pex_pipeline* pipeline, int stage_flags, const char* program,
                              char* const* args, char* const* environment, const char* stdout_name,
                              const char* errname, int* error_number) {
    const pex_ops* ops = pipeline->ops;
    const char* message = nullptr;

    if (std::FILE* stream = pipeline->input_stream) {
        // Cleared before the close, since a stream is gone even when fclose fails and pex_release
        // would otherwise close it a second time.
        pipeline->input_stream = nullptr;
        // The close flushes buffered data, so the first stage finds the whole input in the file.
        if (std::fclose(stream) != 0) {
            *error_number = errno;
            return "closing pipeline input file";
        }
    }

    int in;
    // A name takes precedence over the descriptor. In temporary-file mode stage_input_fd just
    // keeps its initial 0 until a final stage sets it to -1.
    if (pipeline->stage_input_name != nullptr) {
        // A file is read only once everything that writes it has ended.
        if (!pex_collect_status(pipeline, 0, &message, error_number))
            return message;
        in = ops->open_for_reading(pipeline, pipeline->stage_input_name,
                                   stage_flags & PEX_BINARY_IN);
        if (in < 0) {
            *error_number = errno;
            return "open temporary file";
        }
        free_stage_input_name(pipeline);
    } else {
        in = pipeline->stage_input_fd;
        if (in < 0) {
            *error_number = 0;
            return "pipeline already complete";
        }
    }

    // -1 marks an end not opened yet, so the cleanup below closes only what this call obtained.
    int out = -1;
    int err = -1;
    message = choose_output(pipeline, stage_flags, stdout_name, &out, error_number);
    if (message == nullptr)
        message = choose_error(pipeline, stage_flags, errname, &err, error_number);
    if (message == nullptr) {
        // The new pipe's read end is for the next stage. If the pipe is {3, 4}, the child writes
        // to 4 and must close 3: while it held a read end itself, it would never get SIGPIPE once
        // the real reader had gone. A final stage passes -1, as choose_output has reset the field.
        int close_in_child =
            (pipeline->pipeline_flags & PEX_PIPE_STAGES) ? pipeline->stage_input_fd : -1;
        pid_t pid = ops->spawn_program(pipeline, stage_flags, program, args, environment, in, out,
                                       err, close_in_child, &message, error_number);
        // The spawn entry has closed the parent's copies by now, so the cleanup below must be
        // skipped.
        if (pid >= 0) {
            record_program(pipeline, pid);
            return nullptr;
        }
    }

    // Descriptors 0, 1 and 2 are the process's own standard streams and stay open.
    if (in != 0) {
        ops->close_descriptor(pipeline, in);
        // The input may still be the pipe end the record holds (a failed
        // output pipe leaves it there); it must not be used or closed again.
        if (in == pipeline->stage_input_fd)
            pipeline->stage_input_fd = -1;
    }
    if (out >= 0 && out != 1)
        ops->close_descriptor(pipeline, out);
    if (err >= 0 && err != 2)
        ops->close_descriptor(pipeline, err);
    return message;
}

const char* pex_add_stage(pex_pipeline* pipeline, int stage_flags, const char* program,
                          char* const* args, const char* stdout_name, const char* errname,
                          int* error_number) {
    return pex_add_stage_env(pipeline, stage_flags, program, args, nullptr, stdout_name, errname,
                             error_number);
}

// Callers tell ownership by comparing pointers: a result equal to requested_name is the caller's
// own string, any other is new. With base "/tmp/a", the suffix ".o" gives "/tmp/a.o", a name only,
// with no file made yet. Without a requested name, "/tmp/a" becomes the template "/tmp/aXXXXXX",
// and mkstemps creates the file and fills in the letters.
const char* pex_stage_temp_name(pex_pipeline* pipeline, int stage_flags,
                                const char* requested_name) {
    const char* base = pipeline->temp_name_base;
    if (requested_name != nullptr) {
        if (!(stage_flags & PEX_NAME_SUFFIX))
            return requested_name;
        if (base != nullptr)
            return concat_strings(base, requested_name, nullptr);
        return create_temp_file(requested_name);
    }
    if (base == nullptr)
        return create_temp_file(nullptr);

    // The view covers a whole literal, so marker.data() is null-terminated and can be passed as a
    // C string.
    constexpr std::string_view marker = "XXXXXX";
    std::string_view base_view = base;
    char* name = base_view.ends_with(marker) ? strdup_or_die(base)
                                             : concat_strings(base, marker.data(), nullptr);
    int fd = mkstemps(name, 0);
    if (fd < 0) {
        int saved = errno;
        std::free(name);
        errno = saved;
        return nullptr;
    }
    // The empty file stays behind to reserve the name; the stage's output is opened by name later.
    close(fd);
    return name;
}

// Works only on the tail from waited_count on, so it can be called between stages. With 1 program
// waited for and 3 started, entries 1 and 2 are zeroed and filled while entry 0 keeps its status.
// When nothing is new it returns 1 and leaves message and error_number untouched.
int pex_collect_status(pex_pipeline* pipeline, int terminate_first, const char** message,
                       int* error_number) {
    int first = pipeline->waited_count;
    int count = pipeline->program_count;
    if (first == count)
        return 1;

    bool keep_times = pipeline->pipeline_flags & PEX_KEEP_TIMES;
    pipeline->statuses = static_cast<int*>(realloc_or_die(pipeline->statuses, count * sizeof(int)));
    // A failed wait leaves its entry as it is; make that a defined zero.
    std::memset(pipeline->statuses + first, 0, (count - first) * sizeof(int));
    if (keep_times) {
        pipeline->timings =
            static_cast<pex_timing*>(realloc_or_die(pipeline->timings, count * sizeof(pex_timing)));
        std::memset(pipeline->timings + first, 0, (count - first) * sizeof(pex_timing));
    }

    int result = 1;
    // A failed wait doesn't stop the loop, so the remaining programs are still waited for. With
    // terminate_first, the request goes out program by program, each just before its own wait.
    for (int i = first; i < count; ++i) {
        pex_timing* timing = keep_times ? &pipeline->timings[i] : nullptr;
        if (pipeline->ops->wait_program(pipeline, pipeline->program_ids[i], &pipeline->statuses[i],
                                        timing, terminate_first, message, error_number) < 0)
            result = 0;
    }
    // Never wait for a program twice, even after a failed wait.
    pipeline->waited_count = count;
    return result;
}

namespace {

// The first wanted of count records of size bytes from records into dest,
// zeros for the wanted ones past the last.
void copy_records(void* dest, const void* records, std::size_t size, int count, int wanted) {
    auto* out = static_cast<unsigned char*>(dest);
    if (wanted > count) {
        // With 3 records of 4 bytes and 5 wanted, bytes 12 to 19 are zeroed and the first 12 are
        // then copied.
        std::memset(out + count * size, 0, (wanted - count) * size);
        wanted = count;
    }
    // When no program was started, records is null and wanted has dropped to 0, so memcpy must not
    // be reached.
    if (wanted > 0)
        std::memcpy(out, records, wanted * size);
}

} // namespace

int pex_copy_collected(pex_pipeline* pipeline, int wanted, int* statuses, pex_timing* timings) {
    if (pipeline->waited_count < pipeline->program_count) {
        const char* message;
        int error_number;
        if (!pex_collect_status(pipeline, 0, &message, &error_number))
            return 0;
    }
    // timings is null when PEX_KEEP_TIMES was not given, and also when no program has been
    // collected. The check precedes both copies, so the caller's arrays stay unwritten.
    if (timings != nullptr && pipeline->timings == nullptr)
        return 0;
    const int count = pipeline->program_count;
    if (statuses != nullptr)
        copy_records(statuses, pipeline->statuses, sizeof(int), count, wanted);
    if (timings != nullptr)
        copy_records(timings, pipeline->timings, sizeof(pex_timing), count, wanted);
    return 1;
}

int pex_get_status(pex_pipeline* pipeline, int wanted, int* dest) {
    return pex_copy_collected(pipeline, wanted, dest, nullptr);
}

void pex_release(pex_pipeline* pipeline) {
    const pex_ops* ops = pipeline->ops;
    // 0 is the process's standard input and -1 means none, so neither is closed.
    if (pipeline->stage_input_fd > 0)
        ops->close_descriptor(pipeline, pipeline->stage_input_fd);
    if (pipeline->error_pipe_fd > 0)
        ops->close_descriptor(pipeline, pipeline->error_pipe_fd);
    // The streams it holds: the first stage's input file when no stage came
    // to close it, the output and error streams it handed out.
    for (std::FILE* stream :
         {pipeline->input_stream, pipeline->output_stream, pipeline->error_stream})
        if (stream != nullptr)
            std::fclose(stream);

    // Comes after the closes above, so a program blocked on a pipe held here sees it end instead
    // of keeping the wait going.
    if (pipeline->waited_count < pipeline->program_count) {
        // Times gathered now would be freed below without being read.
        pipeline->pipeline_flags &= ~PEX_KEEP_TIMES;
        const char* message;
        int error_number;
        pex_collect_status(pipeline, 1, &message, &error_number);
    }

    // An owned name is never in temp_files as well, so the loop below doesn't free it twice.
    if (pipeline->stage_input_name_owned)
        std::free(const_cast<char*>(pipeline->stage_input_name));
    std::free(pipeline->program_ids);
    std::free(pipeline->statuses);
    std::free(pipeline->timings);
    for (int i = 0; i < pipeline->temp_file_count; ++i) {
        // The programs have been waited for by now, so none started here is still writing the
        // file.
        std::remove(pipeline->temp_files[i]);
        std::free(pipeline->temp_files[i]);
    }
    std::free(pipeline->temp_files);
    // Has to follow the waits, which may use system_data, and precede freeing the record that
    // holds it.
    if (ops->release_system_data != nullptr)
        ops->release_system_data(pipeline);
    std::free(pipeline);
}

} // namespace zarn
