// In-process costs on the hot path of a run: per listing line, and per
// lookup in the upload folder.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "format/dos_text.h"
#include "format/entry.h"
#include "format/layout.h"
#include "platform/files.h"
#include "platform/folder_index.h"

namespace {

std::string sample_listing(int entries) {
  std::string text;
  for (int i = 0; i < entries; ++i)
    text += "F" + std::to_string(100000 + i) + ".ZIP        12345  01-15-93  Old description\r\n" +
            std::string(31, ' ') + "| Uploaded by: Sysop\r\n" + std::string(31, ' ') + "| Downloaded: [5]\r\n";
  return text;
}

// The listing's lines as the run reads them: raw, each a view into the
// text, classified by its body.
void split_listing_lines(benchmark::State& state) {
  const std::string text = sample_listing(10000);
  for (auto _ : state) {
    std::string_view in = text;
    std::size_t lines = 0;
    while (std::size_t n = notalis::listing_line_length(in)) {
      benchmark::DoNotOptimize(notalis::listing_line_body(in.substr(0, n)));
      in.remove_prefix(n);
      ++lines;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(split_listing_lines);

void encode_lines(benchmark::State& state) {
  const std::string line = "F100000.ZIP        12345  01-15-93  Old description\n";
  std::string out;
  for (auto _ : state) {
    out.clear();
    for (int i = 0; i < 1000; ++i) notalis::append_one_dos_line(out, line);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 1000 * line.size()));
}
BENCHMARK(encode_lines);

void split_entry(benchmark::State& state) {
  const std::string line = "F100000.ZIP        12345  01-15-93  Old description\n";
  for (auto _ : state) benchmark::DoNotOptimize(notalis::split_entry_line(line));
}
BENCHMARK(split_entry);

void rebuild_entry_line(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(notalis::entry_line("F100000.ZIP", "12345", "01-15-93", "New description\n"));
}
BENCHMARK(rebuild_entry_line);

// A lookup costs the same whatever the folder's size.
void folder_lookup(benchmark::State& state) {
  namespace fs = std::filesystem;
  // A folder of this run's own: two benches at once must not share one.
  std::optional<notalis::scratch_folder> scratch = notalis::scratch_folder::make();
  if (!scratch) {
    state.SkipWithError("no scratch folder");
    return;
  }
  fs::path folder = scratch->path();
  for (long i = 0; i < state.range(0); ++i) std::ofstream(folder / ("F" + std::to_string(i) + ".ZIP"));
  notalis::folder_index index = notalis::folder_index::read(folder.string());
  long i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(index.find("f" + std::to_string(i++ % (2 * state.range(0))) + ".zip"));
}
BENCHMARK(folder_lookup)->Arg(1000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
