/*
 * Runs the `tones` subcommand. Each file's audio is read block by block into find_tones, the tones
 * are grouped with assemble_pages, and one line per page goes to `out`. Every complete page is
 * added to a single ToneSections shared by all files, and its text is printed only after the last
 * file. A read error is caught inside the block callback, so the pages found before it are still
 * listed. Anything else list_file throws is caught in run_tones. Either way the file's error line
 * replaces its summary and the status becomes 2, but the remaining files still run.
 */
#include "finder/tones_command.hpp"

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "detect/scan_command.hpp"
#include "finder/page_sections.hpp"
#include "finder/pages.hpp"
#include "finder/tone_finder.hpp"

namespace korvane {

namespace {

// "%.*f" takes the decimal count from an argument, so fixed(853.24, 1) gives "853.2"; snprintf
// cuts an over-long text to 47 characters instead of overrunning `text`.
std::string fixed(double value, int decimals) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string tone_text(std::string_view label, const HeardTone& tone) {
  return std::string(label) + fixed(tone.hz, 1) + " Hz " + fixed(tone.seconds(), 2) + " s";
}

// "two-tone  A 853.2 Hz 1.00 s  gap 0.00 s  B 1472.9 Hz 3.00 s" and the like.
std::string page_text(const HeardPage& page) {
  const std::vector<HeardTone>& tones = page.tones;
  // Two tones are A and B; the kind only chooses the label, since an incomplete page can also hold
  // both.
  if (tones.size() == 2) {
    const std::string kind = page.kind == PageKind::two_tone ? "two-tone" : "incomplete";
    return kind + "  " + tone_text("A ", tones[0]) + "  gap " + fixed(page.gap(), 2) + " s  " + tone_text("B ", tones[1]);
  }
  if (page.kind == PageKind::long_tone) return "long-tone  " + tone_text("", tones[0]);
  // A lone incomplete tone is called "A " only when tone B is what is missing, else just "tone ".
  return "incomplete  " + tone_text(page.why_incomplete == "no tone B" ? "A " : "tone ", tones[0]);
}

std::string page_line(const std::string& file, const HeardPage& page, const std::optional<std::string>& section) {
  std::string line = file + "  " + fixed(page.start(), 1) + " s  " + page_text(page);
  // A complete page shows its section after the arrow; an incomplete one has none and shows its
  // reason instead.
  return line + (section ? "  -> " + *section : "  (" + page.why_incomplete + ")");
}

struct ListedFile {
  FileSummary found;
  std::optional<std::string> failure;  // a read error part-way
};

// Lists the pages of one file and adds its sections. A read error ends the
// file as if the recording ended there; it is returned with what was found.
ListedFile list_file(const std::filesystem::path& file, AudioChannel channel, ToneSections& sections,
                     std::ostream& out) {
  AudioFileBlocks audio(file, channel);
  ListedFile listed{.found = {.audio_seconds = audio.duration_seconds()}, .failure = std::nullopt};
  // The callback writes into `listed` by reference, so a failure caught here travels back with the
  // pages already found.
  const auto tones = find_tones([&](std::span<std::int16_t> samples) {
    try {
      return audio.next(samples);
    } catch (const std::exception& error) {
      listed.failure = error.what();
      return false;
    }
  });
  const std::string name = shown_file_name(file);
  for (const HeardPage& page : assemble_pages(tones)) {
    std::optional<std::string> section;
    // Incomplete pages are counted and listed but get no section; both kinds count toward `pages`.
    if (page.kind == PageKind::incomplete) {
      ++listed.found.incomplete;
    } else {
      section = sections.add(page, "Page at " + fixed(page.start(), 1) + " s in " + file.filename().string());
    }
    ++listed.found.pages;
    out << page_line(name, page, section) << '\n';
  }
  return listed;
}

}  // namespace

int run_tones(const TonesRequest& request, std::ostream& out, std::ostream& err) {
  ToneSections sections;
  int status = 0;
  for (const std::filesystem::path& file : request.files) {
    // Each file is timed on its own for its summary line.
    const auto started = std::chrono::steady_clock::now();
    ListedFile listed;
    try {
      listed = list_file(file, request.channel, sections, out);
    } catch (const std::exception& error) {
      listed.failure = error.what();
    }
    // Flushing first keeps this file's page lines ahead of its error or summary when both streams
    // go to one terminal.
    out << std::flush;
    if (listed.failure) {
      err << "korvane tones: " << shown_file_name(file) << ": " << *listed.failure << std::endl;
      status = 2;
    } else {
      err << summary_line("korvane tones", file, listed.found, std::chrono::steady_clock::now() - started)
          << std::endl;
    }
  }
  // Sections gather across all files and are printed once, after a blank line, only if any page
  // was complete.
  if (!sections.empty()) out << '\n' << sections.text();
  out << std::flush;
  return status;
}

void add_tones_command(CLI::App& app, int& exit_status, std::ostream& out, std::ostream& err) {
  struct CommandLine {
    TonesRequest request;
    std::string channel = "mono";
  };
  // Shared so the callback, run during parsing after this function has returned, still reaches the
  // values the options wrote.
  auto line = std::make_shared<CommandLine>();
  CLI::App* tones =
      app.add_subcommand("tones", "List the tone pages heard in recordings, with a tones.cfg section for each");
  // The channel is taken as text, checked against the three names, and converted only in the
  // callback.
  tones->add_option("--channel", line->channel, "channel to listen to (default mono)")
      ->check(CLI::IsMember({"left", "right", "mono"}));
  tones->add_option("files", line->request.files, "audio files")->required();
  tones->callback([line, &exit_status, &out, &err] {
    TonesRequest request = line->request;
    request.channel = audio_channel_named(line->channel);
    exit_status = run_tones(request, out, err);
  });
}

}  // namespace korvane
