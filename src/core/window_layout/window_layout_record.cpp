/*
 * Translates window layouts and rectangles to and from JSON. Reading goes through a named-record
 * helper, which is given a form and a decoder; the layout decoder reads its plain fields first and
 * then decodes the nested origin and rectangles. Errors travel back as results, and those of
 * nested members are prefixed with the member's name. Ranges are not checked here, so
 * load_window_layout() tests plausibility after parsing.
 */
#include "core/window_layout/window_layout_record.h"

#include <tuple>

#include "base/named_record.h"
#include "base/record_json.h"

namespace vellumo::core {

namespace {

// Each maximum equals the number of fields its decoder reads, so a new field needs a higher
// maximum as well as a new position.
constexpr RecordForm kRectForm{.name = "struct Rect", .max_values = 4};
constexpr RecordForm kLayoutForm{.name = "struct Layout", .max_values = 9};

Result<Rect> decode_rect(const nlohmann::json& value) {
  return read_record(value, [](RecordReader& r) {
    return Rect{.left = r.field<std::int32_t>("left", 0),
                .top = r.field<std::int32_t>("top", 1),
                .right = r.field<std::int32_t>("right", 2),
                .bottom = r.field<std::int32_t>("bottom", 3)};
  });
}

Result<ScreenPoint> decode_point(const nlohmann::json& value) {
  if (!value.is_array() || value.size() != 2) {
    return fail("field \"monitor_origin\": expected an array of two integers");
  }
  // Both elements are converted before either is tested. When both are bad, the error of the first
  // is reported; the second's appears only when the first is good.
  auto x = json_as<std::int32_t>(value[0]);
  auto y = json_as<std::int32_t>(value[1]);
  if (!x || !y) {
    return fail("field \"monitor_origin\": " + (x ? y.error() : x.error()));
  }
  return ScreenPoint{*x, *y};
}

// A rectangle member of the layout, its error naming the member.
Result<Rect> decode_layout_rect(const nlohmann::json& value, std::string_view key) {
  // Goes through read_rect() rather than decode_rect(), so a nested rectangle is read by the same
  // form as one standing alone.
  auto rect = read_rect(value);
  if (!rect) {
    return fail("field \"" + std::string(key) + "\": " + rect.error());
  }
  return rect;
}

Result<Layout> decode_layout(const nlohmann::json& value) {
  auto fields = read_record(value, [](RecordReader& r) {
    Layout layout{.version = r.field<std::uint32_t>("version", 0),
                  .monitor = r.optional_field<std::string>("monitor", 1)};
    // These three are taken as raw JSON and decoded after the record has been read, so that their
    // errors can name the member. The braces make the reads run from left to right, in position
    // order.
    auto members =
        std::tuple{r.field<nlohmann::json>("monitor_origin", 2), r.field<nlohmann::json>("work", 3),
                   r.field<nlohmann::json>("normal", 4)};
    layout.scale = r.field<double>("scale", 5);
    layout.maximized = r.field<bool>("maximized", 6);
    layout.fullscreen = r.field<bool>("fullscreen", 7);
    layout.decorated = r.field<bool>("decorated", 8);
    return std::pair{std::move(layout), std::move(members)};
  });
  if (!fields) {
    return fail(fields.error());
  }
  auto& [layout, members] = *fields;
  auto& [origin_json, work_json, normal_json] = members;
  // Origin, work area and normal rectangle are decoded in this order, and the first bad one
  // decides the error.
  auto origin = decode_point(origin_json);
  if (!origin) {
    return fail(origin.error());
  }
  auto work = decode_layout_rect(work_json, "work");
  if (!work) {
    return fail(work.error());
  }
  auto normal = decode_layout_rect(normal_json, "normal");
  if (!normal) {
    return fail(normal.error());
  }
  layout.monitor_origin = *origin;
  layout.work = *work;
  layout.normal = *normal;
  return layout;
}

}  // namespace

nlohmann::ordered_json rect_json(const Rect& rect) {
  nlohmann::ordered_json json;
  json["left"] = rect.left;
  json["top"] = rect.top;
  json["right"] = rect.right;
  json["bottom"] = rect.bottom;
  return json;
}

nlohmann::ordered_json layout_json(const Layout& layout) {
  // The ordered type keeps keys as inserted, where plain nlohmann::json would sort them. The order
  // here matches the positions 0 to 8 in decode_layout(), so the two must change together.
  nlohmann::ordered_json json;
  json["version"] = layout.version;
  json["monitor"] = nullable_json(layout.monitor);
  // Two integers in braces become a JSON array: an origin of x -1920 and y 0 is stored as
  // [-1920,0], the shape decode_point() accepts.
  json["monitor_origin"] = {layout.monitor_origin.x, layout.monitor_origin.y};
  json["work"] = rect_json(layout.work);
  json["normal"] = rect_json(layout.normal);
  json["scale"] = finite_json(layout.scale);
  json["maximized"] = layout.maximized;
  json["fullscreen"] = layout.fullscreen;
  json["decorated"] = layout.decorated;
  return json;
}

Result<Rect> read_rect(const nlohmann::json& value) {
  return decode_named_record(value, kRectForm, decode_rect);
}

Result<Layout> parse_layout(std::string_view text) {
  return parse_named_record(text, kLayoutForm, decode_layout);
}

}  // namespace vellumo::core
