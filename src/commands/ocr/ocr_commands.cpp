// The OCR commands: recognition of image files and its languages, the
// history folder, the OCR window, OCR at the cursor and the word highlight. Work that waits (files, engines) runs off the runtime's
// workers and answers through the reply channel.
#include "commands/command_handlers.h"
#include "commands/ocr/native_ocr.h"
#include "commands/ocr/ocr_cursor.h"
#include "commands/ocr/ocr_highlight.h"
#include "commands/ocr/ocr_history.h"
#include "commands/ocr/ocr_window.h"

namespace velnor::commands {
namespace {

// Runs `work` on the blocking pool and answers with its result; an exception
// escaping it answers "task failed: …".
void answer_blocking(app::AppHandle& app, ReplyChannel reply, std::function<CommandResult()> work) {
  // The closure owns both the channel and the work, so the handler may return before the job
  // starts. `work` finishes before `reply` is entered, so an exception it throws still finds the
  // request unanswered.
  app.runtime().spawn_blocking([reply = std::move(reply), work = std::move(work)] {
    try {
      reply(work());
    } catch (const std::exception& e) {
      reply(error(std::string("task failed: ") + e.what()));
    } catch (...) {
      reply(error("task failed: unknown error"));
    }
  });
}

// Turns a job's result into the command's answer: a failure keeps its error as it is, a value goes
// out through its JSON conversion.
template <class T>
CommandResult answer(const Result<T>& value) {
  if (!value) return error(value.error());
  return json(*value);
}

// An outcome without a value has nothing to send, so success is answered with null and only a
// failure carries content.
CommandResult answer(const Outcome<>& done) {
  if (!done) return error(done.error());
  return json(nullptr);
}

void register_recognition(HandlerTable& table) {
  table.bind_deferred("native_ocr", [](CommandCall& call, ReplyChannel reply) {
    // The job holds a plain pointer to the engine state, which therefore has to outlive it. The
    // arguments are read in the capture list, before the job is queued, so the job never touches
    // `call`.
    auto* engines = &call.app.state<ocr::OcrEngineState>();
    // The file is read on the blocking pool; the answer comes from a recognition thread.
    call.app.runtime().spawn_blocking([engines, reply = std::move(reply), path = call.get<std::string>("imagePath"),
                                       lang = call.get<std::string>("lang"), cjk = call.get<bool>("cjkLatinSpace"),
                                       native = call.get<bool>("useNativeTextJoin")] {
      try {
        // The callback takes its own copy of `reply`, because the catch below still needs the
        // channel for what is thrown out of this call.
        ocr::recognize_image_file(*engines, path, lang, cjk, native,
                                  [reply](Result<ocr::NativeOcrResult, ocr::NativeOcrError> result) {
                                    // The error goes out as the JSON object its to_json builds,
                                    // not as a message string like the failures of the other
                                    // commands here.
                                    if (result) reply(json(*result));
                                    else reply(Err<json>{json(result.error())});
                                  });
      } catch (const std::exception& e) {
        reply(error(std::string("task failed: ") + e.what()));
      }
    });
  });
  // Answers within the call itself, without a reply channel or a job on the blocking pool.
  table.bind("native_ocr_supported_languages", [](CommandCall& call) -> CommandResult {
    return json(ocr::supported_languages(call.app.state<ocr::OcrEngineState>()));
  });
}

// Each job owns copies of the strings it needs, or needs none, so nothing here refers to `call`
// once the handler has returned.
void register_history(HandlerTable& table) {
  table.bind_deferred("copy_to_ocr_history", [](CommandCall& call, ReplyChannel reply) {
    answer_blocking(call.app, std::move(reply),
                    [id = call.get<std::string>("captureId"), src = call.get<std::string>("srcPath")] {
                      return answer(ocr::copy_to_ocr_history_job(id, src));
                    });
  });
  table.bind_deferred("delete_ocr_capture", [](CommandCall& call, ReplyChannel reply) {
    answer_blocking(call.app, std::move(reply), [id = call.get<std::string>("captureId")] {
      return answer(ocr::delete_ocr_capture_job(id));
    });
  });
  table.bind_deferred("get_ocr_history_size", [](CommandCall& call, ReplyChannel reply) {
    answer_blocking(call.app, std::move(reply), [] { return answer(ocr::ocr_history_size_job()); });
  });
}

// Both run within the call and pass their outcome to `answer`, so a failure reaches the caller as
// an error.
void register_window(HandlerTable& table) {
  table.bind("ensure_ocr_window", [](CommandCall& call) { return answer(ocr::ensure_ocr_window(call.app)); });
  table.bind("show_ocr_window", [](CommandCall& call) { return answer(ocr::show_ocr_window(call.app)); });
}

void register_cursor(HandlerTable& table) {
  // The capture runs on the blocking pool, the recognition on the engines' threads.
  table.bind_deferred("ocr_cursor_capture", [](CommandCall& call, ReplyChannel reply) {
    auto& app = call.app;
    // Scope names match exactly in lower case; any other text, "Sentence" included, is read as the
    // word scope instead of being refused.
    auto scope = ocr::parse_ocr_scope(call.get<std::string>("scope")).value_or(ocr::OcrScope::Word);
    // The job refers to the application by reference and must not outlive it; the coordinates and
    // texts are copies.
    app.runtime().spawn_blocking([&app, reply = std::move(reply), x = call.get<int32_t>("x"), y = call.get<int32_t>("y"),
                                  scope, lang = call.get<std::string>("lang"), cjk = call.get<bool>("cjkLatinSpace")] {
      try {
        // The answer comes later from the callback, so answer_blocking, which replies as soon as
        // its work returns, does not fit here.
        ocr::ocr_cursor_capture_impl(app, x, y, scope, lang, cjk, [reply](Result<ocr::CursorOcrResult> result) {
          // The error text passes through unchanged, so a caller can recognise "ocr-no-text".
          reply(result ? CommandResult(json(*result)) : CommandResult(error(result.error())));
        });
      } catch (const std::exception& e) {
        reply(error(std::string("task failed: ") + e.what()));
      }
    });
  });
  table.bind_deferred("screenshot_cursor_region", [](CommandCall& call, ReplyChannel reply) {
    auto& app = call.app;
    auto scope = ocr::parse_ocr_scope(call.get<std::string>("scope")).value_or(ocr::OcrScope::Word);
    // The file is complete when the job returns, which lets answer_blocking send the reply.
    answer_blocking(app, std::move(reply), [&app, x = call.get<int32_t>("x"), y = call.get<int32_t>("y"), scope] {
      auto path = ocr::screenshot_cursor_region_impl(app, x, y, scope);
      if (!path) return CommandResult(error(path.error()));
      return CommandResult(json{{"path", *path}});
    });
  });
}

void register_highlight(HandlerTable& table) {
  table.bind_record_check("HighlightRect", ocr::check_highlight_rect);
  table.bind("show_ocr_word_highlight", [](CommandCall& call) {
    return answer(ocr::show_ocr_word_highlight(call.app, ocr::read_highlight_rect(call.args.at("rect"))));
  });
  table.bind("hide_ocr_word_highlight", [](CommandCall& call) -> CommandResult {
    // Nothing is reported back from hiding, so the answer is null in every case that returns.
    ocr::hide_ocr_word_highlight(call.app);
    return json(nullptr);
  });
}

}  // namespace

// The one function here visible outside; a new group of commands has to be called from it to be
// bound.
void register_ocr_commands(HandlerTable& table) {
  register_recognition(table);
  register_history(table);
  register_window(table);
  register_cursor(table);
  register_highlight(table);
}

}  // namespace velnor::commands
