// Position lookups against Boost.Geometry on the same data: find_candidates
// over a generated table of about 2,000 areas, and check_distance on the
// sample shoreline. Every query is answered by both sides first; any
// disagreement fails the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/index/rtree.hpp>

#include "framework/param_file.hpp"
#include "roaming/map_manager.hpp"
#include "roaming/service_areas.hpp"
#include "roaming/shoreline_database.hpp"

namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

using mivo::candidate;
using mivo::service_area_id;
using mivo::service_bound_id;

using xy = bg::model::d2::point_xy<double>;
using ring_polygon = bg::model::polygon<xy, false, false>;  // counter-clockwise, open like ours
using xy_box = bg::model::box<xy>;
using sphere_point = bg::model::point<double, 2, bg::cs::spherical_equatorial<bg::degree>>;

// Coordinates are integers in millionths of a degree, so 4 * deg is four degrees and 180 degrees
// still fits easily in an int32_t.
constexpr int32_t deg = 1000000;
const std::string data_dir = DRAV_DATA_DIR;

// Resident memory of the whole process in kB, or 0 when the status file cannot be read or has no
// VmRSS line.
long rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "VmRSS:") {
      in >> value;
      return value;
    }
    // Skips the rest of the line, so that only the first word of each line is compared with the
    // key.
    in.ignore(1 << 12, '\n');
  }
  return 0;
}

// Reads through stream buffer iterators, which keep whitespace bytes. A file that cannot be opened
// gives an empty vector, not an exception.
std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Leads from a polygon's index back to the identifiers find_candidates reports.
struct bound_ref {
  service_area_id area;
  service_bound_id bound;
};

// The data both sides work on. refs, polygons and boxes run in parallel: index i is the same bound
// in all three, and the number stored in box_tree is that index. shore_tree refers to shore in the
// same way. Reordering one of these vectors after its tree is built would make the tree's answers
// point at the wrong entries.
struct world {
  mivo::map_manager maps;
  // The same bounds, in area order then file order.
  std::vector<bound_ref> refs;
  std::vector<ring_polygon> polygons;
  std::vector<xy_box> boxes;
  bgi::rtree<std::pair<xy_box, unsigned>, bgi::rstar<16>> box_tree;
  std::vector<geo_point> queries;

  std::vector<geo_point> shore;
  bgi::rtree<std::pair<sphere_point, unsigned>, bgi::rstar<16>> shore_tree;
  std::vector<geo_point> voyage;
  std::vector<geo_point> scattered;
};

// Not owned; main sets it before the benchmarks run. The registered functions receive only a
// benchmark::State, so this is how they reach the data.
world* the_world = nullptr;

// A star-shaped polygon of a few hundred vertices around a centre.
std::vector<geo_point> star(std::mt19937& rng, double cx, double cy, double radius) {
  std::uniform_int_distribution<int> count(200, 400);
  std::uniform_real_distribution<double> jitter(0.7, 1.0);
  const int n = count(rng);
  std::vector<geo_point> pts;
  // The angle grows with i, so the vertices run counter-clockwise, as ring_polygon declares. Each
  // vertex lies between 0.7 and 1.0 of the radius from the centre. The first point is not repeated
  // at the end, because the ring is open.
  for (int i = 0; i < n; ++i) {
    const double a = 2 * std::numbers::pi * i / n;
    const double r = radius * jitter(rng);
    pts.push_back({static_cast<int32_t>((cx + r * std::cos(a)) * deg), static_cast<int32_t>((cy + r * std::sin(a)) * deg)});
  }
  return pts;
}

// Planar distance from p to the segment a-b, in coordinate units. p is projected onto the line and
// the position t is held to 0..1, so beyond an end the distance is to that end. For p (5,3), a
// (0,0) and b (4,0), t is 20/16, clamped to 1, and the result is hypot(1,3), about 3.16.
double segment_distance(const geo_point& p, const geo_point& a, const geo_point& b) {
  const double px = p.longitude, py = p.latitude, ax = a.longitude, ay = a.latitude;
  const double dx = b.longitude - ax, dy = b.latitude - ay;
  const double len = dx * dx + dy * dy;
  // Two equal end points would divide by zero; t = 0 then measures to a.
  double t = len > 0 ? ((px - ax) * dx + (py - ay) * dy) / len : 0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

void build_table(world& w) {
  // The fixed seed gives the same table and queries on every run of one build, so a disagreement
  // can be reproduced.
  std::mt19937 rng(20240615);
  // Centres up to 170 degrees with radii up to 6 keep every vertex within 176 degrees of
  // longitude, so no area crosses the date line.
  std::uniform_real_distribution<double> lon(-170, 170), lat(-70, 70), radius(1, 6), chance(0, 1);
  for (unsigned id = 1; id <= 2000; ++id) {
    mivo::service_bound_file file;
    file.extended = true;
    const double cx = lon(rng), cy = lat(rng), r = radius(rng);
    // About a quarter of the areas get two bounds, which makes roughly 2,500 bounds for 2,000
    // areas.
    const int bounds = chance(rng) < 0.25 ? 2 : 1;
    for (int b = 0; b < bounds; ++b) {
      mivo::service_bound sb;
      sb.id = service_bound_id(static_cast<unsigned>(b + 1));
      sb.name = "bound";
      // A second bound is an inner one listed first in the file.
      sb.boundary.points = star(rng, cx, cy, b == 0 && bounds == 2 ? r / 2 : r);
      sb.boundary.compute_box();
      file.bounds.push_back(std::move(sb));
    }
    // The Boost copies are made before file is moved into the map manager below. Each bound adds
    // one entry to refs, polygons and boxes, which keeps their indexes in step.
    for (const auto& sb : file.bounds) {
      w.refs.push_back({service_area_id(id), sb.id});
      ring_polygon poly;
      // An int32_t converts to double exactly, so Boost sees the very same vertices.
      for (const geo_point& p : sb.boundary.points) poly.outer().push_back(xy(p.longitude, p.latitude));
      w.polygons.push_back(std::move(poly));
      w.boxes.push_back(bg::return_envelope<xy_box>(w.polygons.back()));
    }
    w.maps.set_service_bounds(service_area_id(id), std::move(file));
  }
  std::vector<std::pair<xy_box, unsigned>> values;
  for (unsigned i = 0; i < w.boxes.size(); ++i) values.emplace_back(w.boxes[i], i);
  // Building from a range lets Boost pack the tree in one go instead of inserting value by value.
  w.box_tree = decltype(w.box_tree)(values.begin(), values.end());

  // Query points away from every edge by more than the rule's integer
  // rounding, so both sides judge the same geometry.
  std::vector<std::vector<geo_point>> rings;
  for (const auto& poly : w.polygons) {
    std::vector<geo_point> r;
    for (const xy& p : poly.outer()) r.push_back({static_cast<int32_t>(p.x()), static_cast<int32_t>(p.y())});
    rings.push_back(std::move(r));
  }
  std::uniform_int_distribution<int32_t> qlon(-175 * deg, 175 * deg), qlat(-75 * deg, 75 * deg);
  // Draws points until 10,000 have passed the edge test; a rejected point is simply replaced by
  // the next draw.
  while (w.queries.size() < 10000) {
    const geo_point q{qlon(rng), qlat(rng)};
    bool near_edge = false;
    for (std::size_t i = 0; i < rings.size() && !near_edge; ++i) {
      // Rings whose box does not cover q are passed over, which spares the walk along their few
      // hundred edges.
      if (!bg::covered_by(xy(q.longitude, q.latitude), w.boxes[i])) continue;
      const auto& r = rings[i];
      // The modulo adds the closing edge from the last vertex to the first. The limit of 2.0 is
      // two millionths of a degree.
      for (std::size_t k = 0; k < r.size() && !near_edge; ++k)
        near_edge = segment_distance(q, r[k], r[(k + 1) % r.size()]) < 2.0;
    }
    if (!near_edge) w.queries.push_back(q);
  }
}

// Tests the bounds in table order and keeps the first match of each area. A point inside both
// bounds of an area therefore yields only the inner one, which is listed first.
std::vector<candidate> boost_scan(const world& w, const geo_point& q) {
  std::vector<candidate> out;
  const xy p(q.longitude, q.latitude);
  for (std::size_t i = 0; i < w.polygons.size(); ++i) {
    // Bounds of one area are adjacent in refs, so comparing with the last candidate is enough to
    // detect an area already answered.
    if (!out.empty() && out.back().area == w.refs[i].area) continue;
    if (bg::covered_by(p, w.boxes[i]) && bg::within(p, w.polygons[i])) out.push_back({w.refs[i].area, w.refs[i].bound});
  }
  return out;
}

// Same answer as boost_scan, with the tree choosing the boxes. The caller supplies hits so that
// its storage is reused from call to call.
std::vector<candidate> boost_rtree(const world& w, const geo_point& q, std::vector<std::pair<xy_box, unsigned>>& hits) {
  std::vector<candidate> out;
  const xy p(q.longitude, q.latitude);
  hits.clear();
  w.box_tree.query(bgi::covers(p), std::back_inserter(hits));
  // The tree returns hits in no promised order. Sorting by index restores area and file order,
  // which both the first-match rule and the comparison of whole vectors depend on.
  std::sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  for (const auto& [box, i] : hits) {
    if (!out.empty() && out.back().area == w.refs[i].area) continue;
    if (bg::within(p, w.polygons[i])) out.push_back({w.refs[i].area, w.refs[i].bound});
  }
  return out;
}

// Configures the map manager with the shoreline files, then parses the same files again into one
// flat list of points for Boost.
void build_shoreline(world& w) {
  mivo::param_file params;
  params.set("SHORELINE-MAP-DATA", 0, data_dir + "/shoreline.dat");
  params.set("SHORELINE-MAP-INDEX", 0, data_dir + "/shoreline.idx");
  params.set("COORDINATED-AREA-MAP", 0, data_dir + "/config/coordinated-areas");
  w.maps.configure({&params, true});

  const auto index_bytes = file_bytes(data_dir + "/shoreline.idx");
  const auto data_bytes = file_bytes(data_dir + "/shoreline.dat");
  const mivo::shoreline_index index = mivo::parse_shoreline_index(index_bytes.data(), index_bytes.size());
  for (const auto& e : index.entries) {
    // Such an entry has no tile data, so its offset must not be used to address data_bytes.
    if (e.offset == mivo::shoreline_database::no_tile) continue;
    std::vector<geo_point> pts;
    mivo::parse_shoreline_tile(data_bytes.data() + e.offset, data_bytes.size() - e.offset, e.tile, pts);
    w.shore.insert(w.shore.end(), pts.begin(), pts.end());
  }
  std::vector<std::pair<sphere_point, unsigned>> values;
  // sphere_point takes degrees, longitude first, hence the division by a million.
  for (unsigned i = 0; i < w.shore.size(); ++i)
    values.emplace_back(sphere_point(w.shore[i].longitude / 1e6, w.shore[i].latitude / 1e6), i);
  w.shore_tree = decltype(w.shore_tree)(values.begin(), values.end());

  // Voyages along coasts at a slow ship's pace, and places anywhere; both
  // kept clear of the date line, where the rings do not wrap.
  std::mt19937 rng(1852);
  std::uniform_int_distribution<std::size_t> pick(0, w.shore.size() - 1);
  std::uniform_real_distribution<double> offset(-0.4, 0.4);
  auto usable = [](const geo_point& p) {
    return std::abs(p.longitude) < 155 * deg && std::abs(p.latitude) < 70 * deg;
  };
  // The size is checked only between voyages, so the set can end up to 499 points above 10,000.
  while (w.voyage.size() < 10000) {
    const geo_point start = w.shore[pick(rng)];
    const double dlat = offset(rng);
    for (int step = 0; step < 500; ++step) {
      // Each step goes 0.002 degrees east at a constant latitude, so a voyage covers just under
      // one degree. Neighbouring queries lie close together, unlike those in scattered.
      const geo_point p{start.longitude + step * 2000, static_cast<int32_t>(start.latitude + dlat * deg)};
      if (usable(p)) w.voyage.push_back(p);
    }
  }
  std::uniform_int_distribution<int32_t> qlon(-155 * deg, 155 * deg), qlat(-70 * deg, 70 * deg);
  while (w.scattered.size() < 2000) w.scattered.push_back({qlon(rng), qlat(rng)});
}

// The tree finds the single nearest shore point, which alone decides whether any lies within the
// radius. Its distance is then measured with mivo's own function, so the two sides cannot differ
// merely by distance formula. A distance equal to the radius gives 0.
int boost_check(const world& w, const geo_point& q, double radius) {
  std::vector<std::pair<sphere_point, unsigned>> hit;
  w.shore_tree.query(bgi::nearest(sphere_point(q.longitude / 1e6, q.latitude / 1e6), 1), std::back_inserter(hit));
  if (hit.empty()) return 0;
  return mivo::shoreline_tile_min_distance({w.shore[hit[0].second]}, q) < radius ? 2 : 0;
}

// The answers of both sides on every query.
long disagreements(world& w) {
  long bad = 0;
  std::vector<candidate> ours;
  std::vector<std::pair<xy_box, unsigned>> hits;
  for (const geo_point& q : w.queries) {
    w.maps.find_candidates(q, ours);
    // Candidates must match in order as well as content. A query counts once even when both Boost
    // variants differ.
    if (ours != boost_scan(w, q) || ours != boost_rtree(w, q, hits)) ++bad;
  }
  std::printf("find_candidates: %zu queries, %zu bounds\n", w.queries.size(), w.refs.size());
  for (double radius : {5.0, 50.0, 500.0}) {
    // Counted per radius for the printed line, then added to the total that decides the exit
    // status.
    long wrong = 0;
    for (const auto* set : {&w.voyage, &w.scattered})
      for (const geo_point& q : *set)
        if (w.maps.shoreline().check_distance(q, radius) != boost_check(w, q, radius)) ++wrong;
    std::printf("check_distance %g km: %zu queries, %ld disagreements\n", radius, w.voyage.size() + w.scattered.size(), wrong);
    bad += wrong;
  }
  return bad;
}

void find_candidates_ours(benchmark::State& state) {
  world& w = *the_world;
  std::vector<candidate> out;
  std::size_t i = 0;
  for (auto _ : state) {
    w.maps.find_candidates(w.queries[i++ % w.queries.size()], out);
    // Keeps the compiler from discarding a result that nothing else reads.
    benchmark::DoNotOptimize(out.data());
  }
}

// boost_scan returns a new vector each time, so any allocation for matches is part of the measured
// time.
void find_candidates_boost_scan(benchmark::State& state) {
  world& w = *the_world;
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(boost_scan(w, w.queries[i++ % w.queries.size()]));
}

void find_candidates_boost_rtree(benchmark::State& state) {
  world& w = *the_world;
  std::vector<std::pair<xy_box, unsigned>> hits;
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(boost_rtree(w, w.queries[i++ % w.queries.size()], hits));
}

// range(0) is the radius in kilometres given by Arg at registration.
void check_distance_ours_voyage(benchmark::State& state) {
  world& w = *the_world;
  const double radius = static_cast<double>(state.range(0));
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(w.maps.shoreline().check_distance(w.voyage[i++ % w.voyage.size()], radius));
}

void check_distance_boost_voyage(benchmark::State& state) {
  world& w = *the_world;
  const double radius = static_cast<double>(state.range(0));
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(boost_check(w, w.voyage[i++ % w.voyage.size()], radius));
}

// Successive points are unrelated places, so a lookup gains little from the one before it.
void check_distance_ours_scattered(benchmark::State& state) {
  world& w = *the_world;
  const double radius = static_cast<double>(state.range(0));
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(w.maps.shoreline().check_distance(w.scattered[i++ % w.scattered.size()], radius));
}

BENCHMARK(find_candidates_ours);
BENCHMARK(find_candidates_boost_scan);
BENCHMARK(find_candidates_boost_rtree);
// Each Arg registers a separate run, one per radius, with the same radii that disagreements
// checks.
BENCHMARK(check_distance_ours_voyage)->Arg(5)->Arg(50)->Arg(500);
BENCHMARK(check_distance_boost_voyage)->Arg(5)->Arg(50)->Arg(500);
BENCHMARK(check_distance_ours_scattered)->Arg(5)->Arg(50)->Arg(500);

// Mean time per call over a whole set, for the goals.
template <typename F>
double mean_us(std::size_t n, F&& call) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int round = 0; round < 5; ++round)
    for (std::size_t i = 0; i < n; ++i) call(i);
  // Five rounds over n items make 5n calls: with n = 10,000, a total of 0.5 s is 50,000 calls at
  // 10 us each. The first round counts too, including whatever it spends filling caches.
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / (5.0 * n);
}

// The second reading is taken inside the inner block, while maps and areas are still alive; after
// it their memory could already have been released.
void sample_data_memory() {
  const long before = rss_kb();
  {
    mivo::map_manager maps;
    mivo::service_areas areas;
    mivo::param_file params;
    params.set("SHORELINE-MAP-DATA", 0, data_dir + "/shoreline.dat");
    params.set("SHORELINE-MAP-INDEX", 0, data_dir + "/shoreline.idx");
    params.set("COORDINATED-AREA-MAP", 0, data_dir + "/config/coordinated-areas");
    maps.configure({&params, true});
    areas.set_config_root(data_dir + "/config/");
    areas.load_service_areas(data_dir + "/config/service-areas");
    // A lookup with a wide radius before the reading, so that the tiles it caches are part of the
    // figure.
    maps.shoreline().check_distance({4 * deg, 52 * deg}, 500);
    std::printf("sample data loaded (maps, shoreline index, nine cached tiles): %ld kB more resident memory\n",
                rss_kb() - before);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Runs before the world is built, since heap pages already resident from that work could be
  // reused and hide the growth.
  sample_data_memory();
  auto w = std::make_unique<world>();
  the_world = w.get();
  build_table(*w);
  build_shoreline(*w);
  // Disagreements do not stop the run: the timings still follow, and only the exit status reports
  // them.
  const long bad = disagreements(*w);
  std::printf("disagreements: %ld\n", bad);

  std::vector<candidate> out;
  std::vector<std::pair<xy_box, unsigned>> hits;
  const double ours = mean_us(w->queries.size(), [&](std::size_t i) { w->maps.find_candidates(w->queries[i], out); });
  const double rtree = mean_us(w->queries.size(), [&](std::size_t i) { boost_rtree(*w, w->queries[i], hits); });
  const double scan = mean_us(w->queries.size(), [&](std::size_t i) { boost_scan(*w, w->queries[i]); });
  // disagreements has already looked up these same points, so the caches are not cold here.
  const double warm50 = mean_us(w->voyage.size(), [&](std::size_t i) { w->maps.shoreline().check_distance(w->voyage[i], 50); });
  // The time to beat is the smaller of the two Boost figures. A missed goal is only printed and
  // leaves the exit status alone.
  std::printf("goal find_candidates faster than Boost.Geometry's best: %.2f us against %.2f us (R-tree), %.2f us (scan): %s\n",
              ours, rtree, scan, ours < std::min(rtree, scan) ? "met" : "NOT met");
  std::printf("goal check_distance at 50 km under 1 ms warm: %.2f us: %s\n", warm50, warm50 < 1000 ? "met" : "NOT met");

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return bad == 0 ? 0 : 1;
}
