#pragma once

// Realistic order records for the benchmarks: a small deterministic generator shared by the CSV
// and workbook generators and the micro-benchmarks. Values are drawn from fixed pools with skewed
// frequencies, as in a real export: 50 cities (one of them holds a comma), Chinese customer
// names, products whose names need quoting (commas, doubled quotes), notes that are often empty
// or a missing-value marker and now and then span two lines.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline_bench {

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed ? seed : 0x9E3779B97F4A7C15ULL) {}
  std::uint64_t next() {  // xorshift64*
    s_ ^= s_ >> 12;
    s_ ^= s_ << 25;
    s_ ^= s_ >> 27;
    return s_ * 0x2545F4914F6CDD1DULL;
  }
  // Uniform in [0, n).
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(((next() >> 32) * n) >> 32); }
  bool chance(std::uint32_t percent) { return below(100) < percent; }

 private:
  std::uint64_t s_;
};

inline constexpr std::array<std::string_view, 50> CITIES = {
    "上海", "北京", "深圳", "广州", "成都",   "杭州", "重庆", "武汉", "西安", "苏州",     "南京",      "天津",   "长沙",
    "郑州", "东莞", "青岛", "沈阳", "宁波",   "昆明", "合肥", "佛山", "无锡", "厦门",     "福州",      "哈尔滨", "济南",
    "温州", "南宁", "长春", "泉州", "石家庄", "贵阳", "南昌", "金华", "常州", "南通",     "嘉兴",      "太原",   "徐州",
    "惠州", "珠海", "中山", "台州", "烟台",   "兰州", "绍兴", "海口", "大连", "乌鲁木齐", "香港,九龙",
};

inline constexpr std::array<std::string_view, 7> REGIONS = {"华东", "华北", "华南", "华中", "西南", "西北", "东北"};

inline constexpr std::array<std::string_view, 52> SURNAMES = {
    "王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周", "徐", "孙", "马", "朱", "胡",   "郭",   "何", "高",
    "林", "罗", "郑", "梁", "谢", "宋", "唐", "许", "韩", "冯", "邓", "曹", "彭", "曾", "肖",   "田",   "董", "袁",
    "潘", "于", "蒋", "蔡", "余", "杜", "叶", "程", "苏", "魏", "吕", "丁", "任", "沈", "欧阳", "司马",
};

inline constexpr std::array<std::string_view, 40> GIVEN = {
    "伟",   "芳",   "娜",   "敏",   "静",   "丽",   "强", "磊",   "军",   "洋",   "勇",   "艳",   "杰",   "娟",
    "涛",   "明",   "超",   "秀英", "霞",   "平",   "刚", "桂英", "华",   "建国", "晓东", "宇",   "浩然", "欣怡",
    "子轩", "雨涵", "一鸣", "思远", "嘉怡", "志强", "婷", "俊杰", "梓涵", "佳琪", "文博", "海燕",
};

// Product names as stored (unquoted); the CSV writer quotes the ones that need it.
inline constexpr std::array<std::string_view, 40> PRODUCTS = {
    "USB-C 数据线, 1米",
    "无线鼠标",
    "机械键盘 青轴",
    "27\" 显示器",
    "笔记本支架",
    "降噪耳机",
    "\"小米\" 充电宝 20000mAh",
    "手机壳",
    "钢化膜, 两片装",
    "蓝牙音箱",
    "智能手表",
    "电动牙刷",
    "保温杯 500ml",
    "办公椅",
    "台灯 LED",
    "打印纸 A4, 500张",
    "签字笔 (黑色)",
    "文件夹",
    "路由器 Wi-Fi 6",
    "移动硬盘 2TB",
    "U盘 64GB",
    "摄像头 1080p",
    "麦克风",
    "HDMI 线, 2米",
    "扩展坞 7合1",
    "平板电脑",
    "电子书阅读器",
    "空气净化器",
    "加湿器",
    "电热水壶",
    "咖啡豆 1kg",
    "绿茶 \"明前\" 250g",
    "坚果礼盒",
    "矿泉水 24瓶",
    "纸巾, 10包",
    "洗衣液",
    "运动鞋 42码",
    "双肩包",
    "雨伞",
    "T恤 XL",
};

inline constexpr std::array<std::string_view, 8> CATEGORIES = {"数码配件", "电脑外设", "办公用品", "家用电器",
                                                               "食品饮料", "日用百货", "服饰鞋包", "网络设备"};

// Notes: index 0 is the empty note; "NA" and "null" read as missing cells.
inline constexpr std::array<std::string_view, 9> NOTES = {
    "",
    "NA",
    "null",
    "请尽快发货",
    "周末送货,提前电话",
    "客户备注:\"易碎\",轻放",
    "发票抬头：上海某某科技有限公司",
    "第一行\n第二行",
    "已付款",
};

// Skewed pick: index i has weight about 1/(i+1)^0.8, through a lookup table.
template <std::size_t N>
class SkewedPick {
 public:
  SkewedPick() {
    double total = 0;
    std::array<double, N> w{};
    for (std::size_t i = 0; i < N; ++i) {
      w[i] = 1.0 / std::pow(static_cast<double>(i + 1), 0.8);
      total += w[i];
    }
    std::size_t slot = 0;
    double acc = 0;
    for (std::size_t i = 0; i < N; ++i) {
      acc += w[i] / total;
      auto until = static_cast<std::size_t>(acc * kSlots + 0.5);
      if (i + 1 == N) until = kSlots;
      if (until <= slot && slot < kSlots) until = slot + 1;  // every index gets at least one slot
      for (; slot < until && slot < kSlots; ++slot) table_[slot] = static_cast<std::uint16_t>(i);
    }
  }
  std::size_t operator()(Rng& rng) const { return table_[rng.below(kSlots)]; }

 private:
  static constexpr std::size_t kSlots = 4096;
  std::array<std::uint16_t, kSlots> table_{};
};

// One order, as indices into the pools plus numbers.
struct Order {
  std::uint64_t id;
  int year, month, day, hour, minute, second;
  std::size_t city, surname, given, product, note;
  bool two_given;
  int quantity;
  int price_cents;  // unit price
};

class OrderSource {
 public:
  explicit OrderSource(std::uint64_t seed = 20240101) : rng_(seed) {}
  Order next() {
    Order o{};
    o.id = ++last_id_;
    o.year = 2024;
    o.month = 1 + static_cast<int>(rng_.below(12));
    o.day = 1 + static_cast<int>(rng_.below(28));
    o.hour = static_cast<int>(rng_.below(24));
    o.minute = static_cast<int>(rng_.below(60));
    o.second = static_cast<int>(rng_.below(60));
    o.city = city_pick_(rng_);
    o.surname = rng_.below(SURNAMES.size());
    o.given = rng_.below(GIVEN.size());
    o.two_given = rng_.chance(30);
    o.product = product_pick_(rng_);
    o.quantity = 1 + static_cast<int>(rng_.below(rng_.chance(90) ? 5 : 50));
    o.price_cents = 99 + static_cast<int>(rng_.below(300000));
    static constexpr std::size_t kCommonNotes[] = {3, 4, 5, 6, 8};
    auto r = rng_.below(1000);
    if (r < 550) o.note = 0;       // empty
    else if (r < 620) o.note = 1;  // "NA"
    else if (r < 650) o.note = 2;  // "null"
    else if (r < 995) o.note = kCommonNotes[rng_.below(5)];
    else o.note = 7;  // a two-line note, rarely
    return o;
  }
  Rng& rng() { return rng_; }

 private:
  Rng rng_;
  std::uint64_t last_id_ = 202400000000ULL;
  SkewedPick<CITIES.size()> city_pick_;
  SkewedPick<PRODUCTS.size()> product_pick_;
};

inline void append_uint(std::string& out, std::uint64_t v) {
  char buf[24];
  char* e = buf + sizeof buf;
  char* p = e;
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  out.append(p, static_cast<std::size_t>(e - p));
}

inline void append_2digits(std::string& out, int v) {
  out.push_back(static_cast<char>('0' + v / 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

// Appends a field by the usual CSV rule: quoted when it holds a comma, a quote or a line break
// (or when force is set), with inner quotes doubled.
inline void append_field(std::string& out, std::string_view v, bool force = false) {
  bool need = force || v.find_first_of(",\"\r\n") != std::string_view::npos;
  if (!need) {
    out.append(v);
    return;
  }
  out.push_back('"');
  for (char c : v) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

inline constexpr std::string_view CSV_HEADER = "订单号,下单时间,城市,客户,商品,数量,金额,备注\r\n";

// Appends one CSV record (8 fields, CR LF line end).
inline void append_csv_row(std::string& out, OrderSource& src) {
  Order o = src.next();
  Rng& rng = src.rng();
  out.append("SO");
  append_uint(out, o.id);
  out.push_back(',');
  append_uint(out, static_cast<std::uint64_t>(o.year));
  out.push_back('-');
  append_2digits(out, o.month);
  out.push_back('-');
  append_2digits(out, o.day);
  out.push_back(' ');
  append_2digits(out, o.hour);
  out.push_back(':');
  append_2digits(out, o.minute);
  out.push_back(':');
  append_2digits(out, o.second);
  out.push_back(',');
  append_field(out, CITIES[o.city]);
  out.push_back(',');
  // Some exporters quote text that needs no quotes; mimic that for one field in ten.
  // Names never need quotes.
  bool quoted = rng.chance(10);
  if (quoted) out.push_back('"');
  out.append(SURNAMES[o.surname]);
  out.append(GIVEN[o.given]);
  if (o.two_given) out.append(GIVEN[(o.given + 7) % GIVEN.size()]);
  if (quoted) out.push_back('"');
  out.push_back(',');
  append_field(out, PRODUCTS[o.product]);
  out.push_back(',');
  append_uint(out, static_cast<std::uint64_t>(o.quantity));
  out.push_back(',');
  std::uint64_t cents = static_cast<std::uint64_t>(o.price_cents) * static_cast<std::uint64_t>(o.quantity);
  append_uint(out, cents / 100);
  out.push_back('.');
  append_2digits(out, static_cast<int>(cents % 100));
  out.push_back(',');
  append_field(out, NOTES[o.note]);
  out.append("\r\n");
}

}  // namespace tessaline_bench
