// vector_scan_peer: the yardstick of bench/python_vector.py's query rate: a
// plain brute-force exact top-k scan in C++, compiled -O2 -march=native, over
// the very vectors the benchmark loads into Morvex. It reads them as raw
// little-endian 32-bit floats (rows of `dimension`) from one file and the
// queries from another, scores each query against every row with the
// engine's Euclidean arithmetic (terms widened to double and added in index
// order, score 1 / (1 + distance)), keeps the best k in a heap, and prints
// `vector_scan_peer queries_per_sec X` plus the first query's best row.
//
//   vector_scan_peer VECTORS QUERIES DIMENSION K
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <queue>
#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<float> read_floats(const char* path) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(0, std::ios::end);
  const auto bytes = static_cast<size_t>(in.tellg());
  in.seekg(0);
  std::vector<float> values(bytes / sizeof(float));
  in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
  return values;
}

// (score, row) pairs; the heap's top is the worst kept, ties broken towards the lower row.
using Scored = std::pair<float, size_t>;
struct Worse {
  bool operator()(const Scored& a, const Scored& b) const {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  }
};

std::vector<Scored> top_k(const std::vector<float>& rows, const float* query, size_t dimension, size_t k) {
  std::priority_queue<Scored, std::vector<Scored>, Worse> best;
  const size_t count = rows.size() / dimension;
  for (size_t row = 0; row < count; ++row) {
    const float* candidate = rows.data() + row * dimension;
    double squared = 0.0;
    for (size_t i = 0; i < dimension; ++i) {
      const double d = static_cast<double>(query[i]) - static_cast<double>(candidate[i]);
      squared += d * d;
    }
    const float score = static_cast<float>(1.0 / (1.0 + std::sqrt(squared)));
    if (best.size() < k) {
      best.emplace(score, row);
    } else if (score > best.top().first) {
      best.pop();
      best.emplace(score, row);
    }
  }
  std::vector<Scored> out;
  while (!best.empty()) {
    out.push_back(best.top());
    best.pop();
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: vector_scan_peer VECTORS QUERIES DIMENSION K\n");
    return 2;
  }
  const size_t dimension = std::strtoul(argv[3], nullptr, 10);
  const size_t k = std::strtoul(argv[4], nullptr, 10);
  const std::vector<float> rows = read_floats(argv[1]);
  const std::vector<float> queries = read_floats(argv[2]);
  const size_t query_count = queries.size() / dimension;
  size_t first_best = 0;
  const auto start = std::chrono::steady_clock::now();
  for (size_t q = 0; q < query_count; ++q) {
    const auto best = top_k(rows, queries.data() + q * dimension, dimension, k);
    if (q == 0 && !best.empty()) first_best = best.front().second;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("vector_scan_peer rows %zu dimension %zu k %zu queries %zu queries_per_sec %.2f first_best_row %zu\n",
              rows.size() / dimension, dimension, k, query_count, query_count / seconds, first_best);
  return 0;
}
