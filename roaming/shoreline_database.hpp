// The shoreline: a large set of points stored as tiles of a longitude-
// latitude grid in a data file, found through an index file. Answers one
// question: is there shoreline closer to a position than a distance? Only
// the tiles near the position are read, the nine used last stay in memory,
// and the search grows ring by ring around the position's tile until the
// rings cover every place where a closer point could lie.
#pragma once
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "framework/vessel_position.hpp"

namespace mivo {

class shoreline_database {
 public:
  static constexpr uint32_t version = 0x01000001;
  static constexpr uint32_t no_tile = 0xFFFFFFFF;
  static constexpr std::size_t cache_size = 9;
  static constexpr double earth_radius_km = 6378.137;
  // Half the circumference: no two places are farther apart.
  static constexpr double max_distance_km = 3.14159265358979323846 * earth_radius_km;

  struct index_entry {
    uint32_t tile;
    uint32_t offset;
  };

  // The points of one tile with their unit vectors, worked out once when
  // the tile is read.
  struct tile {
    uint32_t number = 0;
    std::vector<geo_point> points;
    std::vector<double> vectors;  // x, y, z per point
  };

  // A box in micro-degrees, edges included; wide enough for boxes that
  // run past the date line or the poles.
  struct box {
    int64_t min_longitude, min_latitude, max_longitude, max_latitude;
  };

  shoreline_database() = default;
  ~shoreline_database();
  shoreline_database(const shoreline_database&) = delete;
  shoreline_database& operator=(const shoreline_database&) = delete;

  // Nothing happens when either file is missing. A failure leaves the
  // database as it was.
  void open(const std::string& index_path, const std::string& data_path);
  bool is_open() const noexcept { return open_; }

  // 2 when a shoreline point lies closer than radius_km, else 0; 0 when not
  // open and for a radius that is negative or not a number.
  int check_distance(const geo_point& position, double radius_km);

  // The points of a tile, through the cache; null for a tile without
  // shoreline. Valid until the next call.
  const tile* get_tile(uint32_t number);

  uint32_t tile_number(const geo_point& position) const;
  // The column and row of a position: longitudes wrap, latitudes clamp, so
  // every position lies in the grid.
  void tile_of(const geo_point& position, int32_t& column, int32_t& row) const;
  box tile_box(int32_t column, int32_t row) const;

  int32_t columns() const noexcept { return columns_; }
  int32_t rows() const noexcept { return rows_; }
  int32_t tile_width() const noexcept { return tile_width_; }
  int32_t tile_height() const noexcept { return tile_height_; }
  // Tile numbers, most recently used first.
  std::vector<uint32_t> cached_tiles() const;
  // How many tiles were read from the data file so far.
  std::size_t tile_reads() const noexcept { return tile_reads_; }

 private:
  void load_tile(uint32_t offset, tile& into);
  double min_distance(const tile& t, const geo_point& position) const;

  bool open_ = false;
  int data_fd_ = -1;
  std::vector<index_entry> index_;
  std::list<tile> cache_;
  int32_t columns_ = 0;
  int32_t tile_width_ = 0;
  int32_t rows_ = 0;
  int32_t tile_height_ = 0;
  std::size_t tile_reads_ = 0;
};

// A box that holds every point within radius_km of the position, clamped
// at the poles (a box that reaches a pole spans every longitude).
shoreline_database::box shoreline_bounding_box(const geo_point& position, double radius_km);
// The least great-circle distance in km from position to any of points;
// 1e100 for none.
double shoreline_tile_min_distance(const std::vector<geo_point>& points, const geo_point& position);

// The index and data files' bytes, checked as the open checks them.
struct shoreline_index {
  int32_t columns = 0;
  int32_t rows = 0;
  std::vector<shoreline_database::index_entry> entries;
};
shoreline_index parse_shoreline_index(const uint8_t* data, std::size_t size);
// One tile record at the start of data; throws when the tile number is not
// expected or the record runs past size.
void parse_shoreline_tile(const uint8_t* data, std::size_t size, uint32_t expected,
                          std::vector<geo_point>& points);

}  // namespace mivo
