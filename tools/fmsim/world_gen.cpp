// world_gen.cpp — the world generator. Costs a few hundred nanoseconds per player, so 200,000
// players take well under a second; everything is driven by one seeded generator so that a world
// can be regenerated exactly from (count, seed).
#include "world_gen.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>
#include <unordered_set>

namespace fmsim {
namespace {

// The single source of randomness for a world. Each draw advances one shared state, so adding,
// removing or moving a draw anywhere changes everything generated after it for the same seed.
class Rng {
 public:
  // The constant is mixed in so that seed 0 does not start from an all-zero state.
  explicit Rng(std::uint64_t seed) : s_(seed ^ 0x6A09E667F3BCC909ULL) {}
  // The state itself only steps by a fixed odd constant; the shifts and multiplications scramble a
  // copy of it. Unsigned overflow is part of the method.
  std::uint64_t next() {  // splitmix64
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Keeps the top 53 bits, as many as a double holds exactly, and scales them to 0 inclusive up to
  // 1 exclusive.
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // Both ends are included: range(1, 6) adds a remainder of 0..5 to 1. hi must not be below lo,
  // since hi = lo - 1 would divide by zero.
  int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1)); }
  // Since unit() stays below 1, a p of 1 always holds and a p of 0 never does; one draw is used
  // either way.
  bool chance(double p) { return unit() < p; }
  // A call takes either two draws or none: the second value of a pair waits in spare_ for the next
  // call, so the draws used depend on the calls before.
  double normal() {  // Box-Muller, both values used
    if (spare_) {
      double v = *spare_;
      spare_.reset();
      return v;
    }
    // The lower bound keeps the logarithm finite when unit() returns 0; it also limits results to
    // about 7.4 standard deviations.
    double u = std::max(unit(), 1e-12), v = unit();
    double r = std::sqrt(-2.0 * std::log(u));
    spare_ = r * std::sin(6.283185307179586 * v);
    return r * std::cos(6.283185307179586 * v);
  }
  // Returns a reference into the container, which must outlive it and must not be empty, as the
  // index is a remainder by its size.
  template <class C>
  const auto& pick(const C& c) { return c[next() % c.size()]; }

 private:
  std::uint64_t s_;
  std::optional<double> spare_;
};

// The views point at string literals, so they stay valid for the whole run. Every list needs at
// least one entry because pick divides by the size. Parts are joined without separators, so blanks
// belong inside the entries.
struct Pool {
  std::vector<std::string_view> nations;  // "Name|CODE"
  std::vector<std::string_view> first, last;
  std::vector<std::string_view> town_a, town_b, club_prefix, club_suffix;
};

// Name pools by language. Blanks, apostrophes, hyphens and non-ASCII letters on purpose.
const std::vector<Pool>& pools() {
  // Built on the first call and never changed afterwards, which is why ClubInfo may keep plain
  // pointers to its elements.
  static const std::vector<Pool> kPools = {
      {{"England|ENG", "Scotland|SCO", "Wales|WAL", "Republic of Ireland|IRL", "United States|USA", "Australia|AUS"},
       {"Harry", "Jack", "Oliver", "George", "James", "Callum", "Mason", "Declan", "Jordan", "Kieran", "Rhys", "Connor"},
       {"Smith", "Walker", "Hughes", "Clarke", "Bennett", "Fletcher", "Thornton", "Ashworth", "O'Connor", "Ward-Jones", "McAllister", "Pryce"},
       {"Ash", "Brack", "Tallo", "Har", "King", "Marl", "Thorn", "Wex", "Stan", "Bel", "Crow", "Fen"},
       {"wick", "wood", "bridge", "ford", "ton", "ham", "field", "borough", "ley", "more"},
       {""},
       {" Town", " United", " City", " Rovers", " Athletic", " Wanderers", " Albion"}},
      {{"Spain|ESP", "Argentina|ARG", "Mexico|MEX", "Colombia|COL", "Uruguay|URU"},
       {"José", "Juan Pablo", "Álvaro", "Sergio", "Iñaki", "Rodrigo", "Martín", "Joaquín", "Andrés", "Nicolás", "Ana María"},
       {"López", "García", "Muñoz", "Fernández", "Pérez", "de la Fuente", "Ibáñez", "Sánchez", "Gómez", "Núñez"},
       {"Villa", "San ", "Peña", "Alma", "Castel", "Valde", "Torre", "Río"},
       {"nueva", "Lorenzo", "rroya", "dén", "lón", "peñas", "blanca", "seco"},
       {"Real ", "Deportivo ", "CD ", "Atlético ", "Unión "},
       {""}},
      {{"Portugal|POR", "Brazil|BRA"},
       {"João", "Gonçalo", "Thiago", "Luís", "André", "Vitor", "Caio", "Rúben", "Fábio"},
       {"Gonçalves", "Conceição", "Araújo", "Simões", "Magalhães", "Pereira", "da Silva", "Brandão", ""},
       {"Vila ", "São ", "Porto ", "Santa "},
       {"Nova", "Tomé", "Estrela", "Luzia", "Alegre", "Verde"},
       {"Sporting ", "SC ", "Académica ", "Grêmio "},
       {""}},
      {{"Germany|GER", "Austria|AUT", "Switzerland|SUI"},
       {"Jürgen", "Lukas", "Jonas", "Maximilian", "Florian", "Leon", "Niklas", "Björn"},
       {"Müller", "Schröder", "Weiß", "Groß", "Köhler", "Becker", "Hoffmann", "von Bergen"},
       {"Grün", "Mönch", "Essen", "Bad Kötz", "Ober", "Neu", "Rosen"},
       {"wald", "berg", "au", "ting", "hausen", "dorf", "heim"},
       {"FC ", "SV ", "1. FC ", "TSV ", "SpVgg "},
       {""}},
      {{"France|FRA", "Belgium|BEL", "Côte d'Ivoire|CIV", "Senegal|SEN"},
       {"François", "Jérôme", "Théo", "Raphaël", "Benoît", "Mathéo", "Noël", "Moussa", "Seydou"},
       {"Lefèvre", "Dubois", "Girard", "Bélanger", "Moreau", "Fournier", "Lacroix", "Traoré", "Koné", "Diallo"},
       {"Saint-", "Mont", "Lévi", "Beau", "Château"},
       {"Étienne", "béliard", "gnac", "mont", "roux", "lieu"},
       {"AS ", "FC ", "Olympique ", "Stade "},
       {""}},
      {{"Italy|ITA"},
       {"Lorenzo", "Federico", "Niccolò", "Matteo", "Gianluca", "Davide"},
       {"Rossi", "Bianchi", "Esposito", "Colombo", "De Luca", "Ricci"},
       {"Castel", "Bel", "Ver", "Monte", "Villa"},
       {"franco", "laria", "rano", "fiore", "nova"},
       {"AC ", "US ", "Calcio ", "SS "},
       {""}},
      {{"Netherlands|NED"},
       {"Daan", "Sem", "Jurriën", "Bram", "Thijs", "Ruud"},
       {"de Jong", "van Dijk", "van der Berg", "Bakker", "Visser", "Smit"},
       {"Zwarte", "Heeren", "Dord", "Hoog", "Oost"},
       {"waal", "veld", "recht", "zand", "hoven"},
       {"FC ", "SC ", "VV "},
       {""}},
      {{"Türkiye|TUR"},
       {"Çağlar", "Şükrü", "Gökhan", "Oğuz", "Emre", "İlkay", "Ümit", "Barış", "Görkem"},
       {"Yılmaz", "Öztürk", "Çelik", "Şahin", "Doğan", "Kılıç", "Aydın", "Güneş"},
       {"Kara", "Ak", "Göl", "Çam", "Bey", "Yeni", "Ağaç", "Sarı"},
       {"çam", "lı", "köy", "pınar", "ova", "şehir", "dere", "kent"},
       {""},
       {" Spor", "spor", " SK", " FK"}},
      {{"Norway|NOR", "Denmark|DEN", "Sweden|SWE", "Iceland|ISL"},
       {"Søren", "Åke", "Mikkel", "Jesper", "Magnus", "Viktor", "Þór", "Ørjan"},
       {"Østergaard", "Åström", "Lindqvist", "Sørensen", "Nyström", "Halvorsen", "Guðmundsson"},
       {"Øst", "Hammar", "Sølv", "Lund", "Fjord"},
       {"by", "vik", "berg", "holm", "dal"},
       {"IF ", "FK ", "BK "},
       {""}},
      {{"Poland|POL", "Croatia|CRO", "Serbia|SRB", "Czechia|CZE"},
       {"Łukasz", "Jakub", "Piotr", "Luka", "Đorđe", "Ivan", "Tomáš", "Dušan"},
       {"Wójcik", "Kowalski", "Dvořák", "Mitrović", "Horvat", "Novák", "Šimić", "Żółkiewski"},
       {"Łódź ", "Brno ", "Novi ", "Split ", "Kraków "},
       {"Wschód", "Sever", "Grad", "Jug", "Zachód"},
       {"Dinamo ", "Lokomotiv ", "Slavia ", "FK "},
       {""}},
      {{"Japan|JPN", "Korea Republic|KOR"},
       {"Takumi", "Daichi", "Hiroki", "Ritsu", "Jae-won", "Hyun-woo", "Seung-ho"},
       {"Tanaka", "Suzuki", "Watanabe", "遠藤", "Kim", "Lee", "Park"},
       {"Kawa", "Fuji", "Seong", "Oka"},
       {"guchi", "moto", "nam", "yama"},
       {""},
       {" FC", " United", " Hyundai"}},
      {{"Nigeria|NGA", "Ghana|GHA", "Cameroon|CMR"},
       {"Kwame", "Chidi", "Emeka", "Yaw", "Kofi", "Samuel"},
       {"Mensah", "Okafor", "Boateng", "Adeyemi", "Eto'o-Mbia", "Nwosu"},
       {"Kuma", "Ena", "Aba", "Yaou"},
       {"si", "gu", "kaba", "nde"},
       {""},
       {" Stars", " Hearts", " United", " Rangers"}},
  };
  return kPools;
}

// Attribute slots (game indexes) by name, resolved once.
std::uint8_t idx(std::string_view name) {
  // Attribute names are searched before hidden ones; no name is in both tables, so the order does
  // not affect the result.
  for (const auto& a : kAttributeNames) {
    if (a.name == name) return a.index;
  }
  for (const auto& h : kHiddenNames) {
    if (h.name == name) return h.index;
  }
  // 0xFF lies outside the 54 attribute slots and cannot serve as an index, so names passed in have
  // to be spelt as in the two tables.
  return 0xFF;
}

std::vector<std::uint8_t> indexes(std::initializer_list<std::string_view> names) {
  std::vector<std::uint8_t> out;
  for (auto n : names) out.push_back(idx(n));
  return out;
}

// The values index both profiles() and kGroupPositions, and loops over outfield groups run from
// kDEF to kST, so kGK has to stay first and all three orders have to agree.
enum Group { kGK, kDEF, kMID, kAM, kST };

struct Profile {
  std::vector<std::uint8_t> strong;  // game indexes of the group's key attributes
};

// One entry per Group, in the enum's order; make_player indexes it with the group directly.
const std::vector<Profile>& profiles() {
  static const std::vector<Profile> kProfiles = [] {
    return std::vector<Profile>{
        {indexes({"handling", "aerial_reach", "command_of_area", "communication", "kicking", "one_on_ones", "reflexes", "positioning", "concentration"})},
        {indexes({"marking", "tackling", "heading", "positioning", "strength", "jumping_reach", "bravery", "anticipation", "concentration"})},
        {indexes({"passing", "vision", "teamwork", "work_rate", "decisions", "first_touch", "technique", "stamina", "anticipation"})},
        {indexes({"dribbling", "flair", "technique", "vision", "passing", "off_the_ball", "agility", "acceleration", "first_touch"})},
        {indexes({"finishing", "off_the_ball", "composure", "heading", "pace", "acceleration", "first_touch", "dribbling", "strength"})},
    };
  }();
  return kProfiles;
}

// Slots that make_player sets low for outfield players. Positioning and concentration are left out
// although they are in the keeper profile: defenders have them as key attributes and would lose
// them.
const std::vector<std::uint8_t>& goalkeeping() {
  static const std::vector<std::uint8_t> kGoalkeeping = indexes({"handling", "aerial_reach", "command_of_area", "communication", "kicking", "throwing", "one_on_ones", "reflexes", "rushing_out", "punching", "eccentricity"});
  return kGoalkeeping;
}

// Positions of each group (rating indexes).
const std::vector<std::vector<int>> kGroupPositions = {{0}, {1, 2, 3, 4, 13, 14}, {5, 6, 7, 8}, {9, 10, 11}, {12}};

// Rounds first, then limits to the display scale 1..20, so 0.3 becomes 1 and 20.4 becomes 20.
// Callers multiply by 5 to get game bytes of 5..100.
std::uint8_t clamp_display(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 1L, 20L)); }

// Entry i describes w.clubs[i]; the two vectors are filled together and must keep the same order.
struct ClubInfo {
  double level;  // 0..1
  const Pool* pool;
};

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int year_days(int y) { return is_leap(y) ? 366 : 365; }

// Day counts relative to a GameDay: adds `days` (may be negative).
GameDay shift(GameDay d, int days) {
  // Held as int because the sum can fall below 1 or pass the year's end. Day 10 of 2026 moved by
  // -20 gives -10, then adding the 365 days of 2025 gives day 355 of 2025.
  int day = d.day + days, year = d.year;
  while (day < 1) day += year_days(--year);
  while (day > year_days(year)) day -= year_days(year++);
  return GameDay{static_cast<std::uint16_t>(day), static_cast<std::uint16_t>(year)};
}

// Builds a contract that is running on `today`: it starts at least a day before and ends in a
// later year. The player's ca sets the money and the group decides which bonuses are possible.
Contract make_contract(Rng& rng, const Player& p, GameDay today, Group group, int age) {
  Contract c;
  // Limits the start to the time since the player turned 16, at most four years, with a floor of
  // 30 days. Age 18 gives 730 days, while age 16 would give 0 and an empty range without the
  // floor.
  int max_back = std::max(30, std::min(age - 16, 4) * 365);
  c.start = shift(today, -rng.range(1, max_back));
  int end_year = today.year + rng.range(1, age > 32 ? 2 : 5);
  // 30 June is day 181, or 182 after a 29 February, as in 2028.
  c.end = GameDay{static_cast<std::uint16_t>(is_leap(end_year) ? 182 : 181), static_cast<std::uint16_t>(end_year)};  // 30 June
  if (rng.chance(0.3)) c.start_flags = static_cast<std::uint8_t>(rng.range(1, 127));
  // Each 30 points of ca multiply the wage by e: ca 60 gives about 1,108 before the random factor
  // of 0.7 to 1.3, ca 150 about 22,260.
  double weekly = 150.0 * std::exp(p.ca / 30.0) * (0.7 + 0.6 * rng.unit());
  // Wages are divided by 60.46, unlike other money, which goes through the lambda below. A weekly
  // 1,108 is stored as 18.
  c.wage_raw = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(weekly / 60.46)));
  // Turns a display amount into raw units and never returns 0: 1,000 becomes 860.
  auto money = [&](double display) { return static_cast<std::uint32_t>(std::max(1L, std::lround(display / 1.1628))); };
  // Takes the amount before the param, while Clause stores the param first; mind the order when
  // adding a call.
  auto add = [&](std::uint16_t type, std::uint32_t amount, std::uint16_t param) { c.clauses.push_back(Clause{type, param, amount}); };
  // The type numbers here are places in kClauseKeys. This fee is two to eight years' wages, and
  // its param is 0xFFFF in 60% of cases, otherwise 180 to 1500.
  if (rng.chance(0.35)) add(0, money(weekly * 52 * (2 + 6 * rng.unit())), rng.chance(0.6) ? 0xFFFF : static_cast<std::uint16_t>(rng.range(180, 1500)));
  // Percent clauses carry their value in param and have no amount; the count and years clauses
  // below do the same.
  if (rng.chance(0.30)) add(3, kNoAmount, static_cast<std::uint16_t>(rng.range(5, 15)));
  if (rng.chance(0.40)) add(32, money(weekly * (0.05 + 0.2 * rng.unit())), 0xFFFF);
  // The group test comes first, so the chance is drawn only for attacking players; swapping the
  // two would shift the random sequence for the others.
  if ((group == kST || group == kAM) && rng.chance(0.5)) add(33, money(weekly * (0.1 + 0.3 * rng.unit())), 0xFFFF);
  if ((group == kGK || group == kDEF) && rng.chance(0.4)) add(34, money(weekly * (0.05 + 0.2 * rng.unit())), 0xFFFF);
  if (rng.chance(0.15)) add(8, kNoAmount, static_cast<std::uint16_t>(rng.range(10, 30)));
  if (rng.chance(0.15)) add(5, kNoAmount, static_cast<std::uint16_t>(rng.range(10, 50)));
  if (rng.chance(0.10)) add(22, kNoAmount, static_cast<std::uint16_t>(rng.range(1, 2)));
  // A wage clause, so it uses the wage divisor and not money(); the added 1 keeps the amount above
  // zero. The param is the number of matches.
  if (rng.chance(0.10)) add(13, static_cast<std::uint32_t>(std::lround(weekly * 0.1 / 60.46)) + 1, static_cast<std::uint16_t>(rng.range(10, 50)));
  if (rng.chance(0.10)) add(16, money(weekly * 52 * (2 + 4 * rng.unit())), 0xFFFF);
  if (rng.chance(0.05)) add(15, kNoAmount, static_cast<std::uint16_t>(rng.range(10, 40)));
  if (rng.chance(0.08)) add(4, kNoAmount, static_cast<std::uint16_t>(rng.range(10, 30)));
  if (rng.chance(0.03)) add(11, kNoAmount, static_cast<std::uint16_t>(rng.range(10, 40)));
  if (rng.chance(0.01)) add(7, kNoAmount, 0);
  // Type 35 has neither a key nor a form in the tables, so a few contracts hold a clause that the
  // tables cannot name.
  if (rng.chance(0.005)) add(35, static_cast<std::uint32_t>(rng.range(0, 1000)), static_cast<std::uint16_t>(rng.range(0, 9)));
  // Fisher-Yates shuffle: without it the clauses would always stand in the order of the tests
  // above. Lists of none or one are left as they are.
  for (std::size_t i = c.clauses.size(); i > 1; --i) std::swap(c.clauses[i - 1], c.clauses[rng.next() % i]);
  if (rng.chance(0.03)) {
    for (int k = rng.range(1, 3); k > 0; --k) c.competition_wins.push_back(CompetitionWin{static_cast<std::uint32_t>(rng.range(1, 300)), money(weekly * (1 + 5 * rng.unit()))});
  }
  if (rng.chance(0.01)) {
    // About one award in ten gets object = false.
    for (int k = rng.range(1, 2); k > 0; --k) c.awards.push_back(Award{money(weekly * (1 + 3 * rng.unit())), !rng.chance(0.1)});
  }
  return c;
}

// Fills in the person but not uid, club, team or contract, which generate_world adds. The
// attribute steps overwrite one another, so their order decides the result.
Player make_player(Rng& rng, const Pool& pool, const std::string& nation, GameDay today, double level) {
  Player p;
  p.first_name = std::string(rng.pick(pool.first));
  p.last_name = std::string(rng.pick(pool.last));
  p.nation = nation;
  // Ages centre on 24 with a spread of 4.5 years and are cut to 16..39.
  int age = std::clamp(static_cast<int>(std::lround(24 + 4.5 * rng.normal())), 16, 39);
  // Age is the plain difference of years, whatever the birthday; generate_world gets the same age
  // back by subtracting.
  p.birth = GameDay{static_cast<std::uint16_t>(rng.range(1, year_days(today.year - age))), static_cast<std::uint16_t>(today.year - age)};
  // An average draw at level 0.5 gives 105 for ages 21 to 32. An 18-year-old loses 18 points and a
  // 35-year-old 12.
  double ca = 45 + 120 * level + 18 * rng.normal() - (age < 21 ? (21 - age) * 6 : 0) - (age > 32 ? (age - 32) * 4 : 0);
  p.ca = static_cast<std::uint8_t>(std::clamp(std::lround(ca), 20L, 195L));
  // Room to grow shrinks with age: 0..54 points at 18, 0..9 at 23 and 0..6 from 24 on.
  int growth = age <= 23 ? rng.range(0, (24 - age) * 9) : rng.range(0, 6);
  // pa is never below ca: growth is not negative, and ca stops at 195, under the cap of 200.
  p.pa = static_cast<std::uint8_t>(std::min(200, p.ca + growth));
  p.reputation = static_cast<std::uint16_t>(std::clamp(std::lround(p.ca * 35 + level * 2500 + 600 * rng.normal()), 0L, 10000L));

  int roll = rng.range(0, 99);
  // Shares of the groups: 10% keepers, 33% defenders, 30% midfielders, 12% attacking midfielders
  // and 15% strikers.
  Group group = roll < 10 ? kGK : roll < 43 ? kDEF : roll < 73 ? kMID : roll < 85 ? kAM : kST;
  // The average display value for this ca: 100 gives 9.5, and the limits 20 and 195 give 3.5 and
  // about 16.6.
  double base = 2 + p.ca / 200.0 * 15;
  // Gives each visible attribute a value first; the steps below replace some of them. The seven
  // hidden slots are not in this table and are set further down.
  for (const auto& a : kAttributeNames) p.attr_bytes[a.index] = static_cast<std::uint8_t>(5 * clamp_display(base + 2.5 * rng.normal()));
  // Key attributes are drawn anew around 3.5 above the base, not raised from the value they had.
  for (std::uint8_t i : profiles()[group].strong) p.attr_bytes[i] = static_cast<std::uint8_t>(5 * clamp_display(base + 3.5 + 2 * rng.normal()));
  for (std::uint8_t i : goalkeeping()) {
    if (group != kGK) p.attr_bytes[i] = static_cast<std::uint8_t>(5 * rng.range(1, 4));
  }
  // These lists are looked up on the first call and kept, so later players cost no name searches.
  static const std::vector<std::uint8_t> kOutfield = indexes({"crossing", "dribbling", "finishing", "heading", "long_shots", "marking", "tackling", "off_the_ball", "penalty_taking"});
  static const std::vector<std::uint8_t> kAgeing = indexes({"pace", "acceleration", "agility", "stamina"});
  static const std::vector<std::uint8_t> kRandomHidden = indexes({"dirtiness", "consistency", "important_matches", "injury_proneness", "versatility"});
  static const std::uint8_t kRightFoot = idx("right_foot"), kLeftFoot = idx("left_foot");
  if (group == kGK) {
    // For keepers, typical outfield skills are redrawn around 6 below the base, with the usual
    // floor of 1.
    for (std::uint8_t i : kOutfield) p.attr_bytes[i] = static_cast<std::uint8_t>(5 * clamp_display(base - 6 + 2 * rng.normal()));
  }
  if (age > 29) {
    // Has to follow the steps that set these values, since it lowers what is there. At 35 the loss
    // is 3.6: a byte of 70 is 14 on display, becomes 10.4, rounds to 10 and is stored as 50.
    for (std::uint8_t i : kAgeing) p.attr_bytes[i] = static_cast<std::uint8_t>(5 * clamp_display(p.attr_bytes[i] / 5.0 - (age - 29) * 0.6));
  }
  int foot = rng.range(0, 99);
  auto strong_foot = static_cast<std::uint8_t>(5 * rng.range(17, 20));
  auto weak_foot = static_cast<std::uint8_t>(5 * rng.range(3, 14));
  // Rolls 0..71 give a strong right foot only, 72..94 a strong left foot only, and 95..99 satisfy
  // both tests and give two strong feet.
  p.attr_bytes[kRightFoot] = foot < 72 || foot >= 95 ? strong_foot : weak_foot;
  p.attr_bytes[kLeftFoot] = foot >= 72 ? strong_foot : weak_foot;
  for (std::uint8_t i : kRandomHidden) p.attr_bytes[i] = static_cast<std::uint8_t>(5 * rng.range(1, 20));
  for (auto& v : p.personality) v = static_cast<std::uint8_t>(rng.range(1, 20));

  // Keepers keep 1 everywhere but in goal, and outfield players keep 1 in goal because the loop
  // below starts at kDEF.
  p.positions.fill(1);
  if (group != kGK) {
    for (int g = kDEF; g <= kST; ++g) {
      for (int pos : kGroupPositions[g]) p.positions[pos] = static_cast<std::uint8_t>(g == group ? rng.range(6, 15) : rng.range(1, 7));
    }
  }
  // Exactly one position ends at 20, as the ratings above stop at 15. generate_world relies on
  // this to find the player's group again.
  p.positions[rng.pick(kGroupPositions[group])] = 20;
  return p;
}

// The parts are simply joined: "Real ", "Villa" and "nueva" make "Real Villanueva". Names can
// repeat, which the caller has to handle.
std::string club_name(Rng& rng, const Pool& pool) {
  std::string town = std::string(rng.pick(pool.town_a)) + std::string(rng.pick(pool.town_b));
  return std::string(rng.pick(pool.club_prefix)) + town + std::string(rng.pick(pool.club_suffix));
}

// Players laid out with the player table that must not decode, one per way of failing.
std::vector<Player> broken_players(const Player& model) {
  std::vector<Player> out;
  // Each variant starts from a fresh copy of the model and changes one field, so only that field
  // can be the reason for not decoding. The uids run from 1950000000 in the order of the calls.
  auto variant = [&](auto change) {
    Player p = model;
    p.uid = 1950000000 + static_cast<std::uint32_t>(out.size());
    change(p);
    out.push_back(std::move(p));
  };
  variant([](Player& p) { p.first_name.reset(); });
  variant([](Player& p) { p.first_name = std::string(65, 'a'); });
  // Not valid UTF-8: C3 needs a continuation byte and 28 is none, and FF never occurs in UTF-8.
  variant([](Player& p) { p.first_name = std::string("\xC3\x28\xFF", 3); });
  variant([](Player& p) { p.first_name = std::string(); });
  variant([](Player& p) { p.birth = GameDay{0, 1998}; });
  // 2023 has 365 days, so this day lies just past its end.
  variant([](Player& p) { p.birth = GameDay{366, 2023}; });
  // The day is possible, so the year alone is at fault.
  variant([](Player& p) { p.birth = GameDay{100, 1899}; });
  return out;
}

}  // namespace

// The result depends on count and seed alone: the date comes from World's default and not from the
// clock. A count of 0 still gives two clubs and the broken players.
World generate_world(std::uint32_t count, std::uint64_t seed) {
  Rng rng(seed);
  World w;
  const GameDay today = *w.game_date;
  const auto& all_pools = pools();
  for (const Pool& pool : all_pools) {
    // A nation code may stand in one pool only, since complete_world refuses a code listed twice.
    for (std::string_view n : pool.nations) {
      auto bar = n.find('|');
      w.nations.push_back(Nation{std::string(n.substr(0, bar)), std::string(n.substr(bar + 1))});
    }
  }
  // Returns the code after the bar, not the name, because clubs and players refer to nations by
  // code.
  auto nation_of = [&](const Pool& pool) {
    std::string_view entry = rng.pick(pool.nations);
    return std::string(entry.substr(entry.find('|') + 1));
  };

  // About 26 players per club, with at least two clubs: 200,000 players give 7,692.
  const std::uint32_t club_count = std::max<std::uint32_t>(2, count / 26);
  std::vector<ClubInfo> info;
  std::unordered_set<std::string> names;
  std::unordered_set<std::uint32_t> ids;
  for (std::uint32_t i = 0; i < club_count; ++i) {
    const Pool& pool = rng.pick(all_pools);
    // A name already taken is drawn again with a year added until it is unique; complete_world
    // would throw on a repeat.
    std::string name = club_name(rng, pool);
    while (!names.insert(name).second) name = club_name(rng, pool) + " " + std::to_string(rng.range(1870, 2015));
    // An id already taken moves up to the next free number.
    std::uint32_t id = static_cast<std::uint32_t>(rng.range(1000, 9999999));
    while (!ids.insert(id).second) ++id;
    double level = rng.unit();
    w.clubs.push_back(Club{name, id, nation_of(pool)});
    // Squaring favours weaker clubs: half of them end below 0.25.
    info.push_back(ClubInfo{level * level, &pool});
  }

  // Three rising counters, one per kind of id. Every step is at least 1, so ids do not repeat
  // within a kind. At 200,000 players the first cannot pass 400,100,000, well under the other ids
  // written out here.
  std::uint32_t real_uid = 100000, high_uid = 2000000000, regen_uid = kGeneratedRegenIdBase;
  w.players.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    bool free_agent = rng.chance(0.08);
    // Drawn for free agents too, who make no use of it.
    std::size_t club = rng.next() % info.size();
    // Free agents and about 30% of club players come from a random pool, which can be the club's
    // own again; the rest share the club's pool.
    const Pool& pool = free_agent || rng.chance(0.3) ? rng.pick(all_pools) : *info[club].pool;
    double level = free_agent ? 0.1 * rng.unit() : info[club].level;
    Player p = make_player(rng, pool, nation_of(pool), today, level);
    int age = today.year - p.birth.year;
    if (age <= 21 && rng.chance(0.35)) p.uid = (regen_uid += static_cast<std::uint32_t>(rng.range(1, 40)));
    else if (rng.chance(0.02) && high_uid < 2000400000) p.uid = (high_uid += static_cast<std::uint32_t>(rng.range(1, 300)));
    else p.uid = (real_uid += static_cast<std::uint32_t>(rng.range(1, 2000)));
    if (!free_agent) {
      p.club = w.clubs[club].name;
      p.team = rng.chance(0.15) ? 1 : 0;
      // make_player does not return the group, so it is read back from the one position rated 20.
      // kMID is just a starting value that the loop replaces for outfield players.
      Group group = p.positions[0] == 20 ? kGK : kMID;
      for (int g = kDEF; g <= kST; ++g) {
        for (int pos : kGroupPositions[g]) {
          if (p.positions[pos] == 20) group = static_cast<Group>(g);
        }
      }
      // About one club player in a hundred has no contract.
      if (!rng.chance(0.01)) p.contract = make_contract(rng, p, today, group, age);
    }
    w.players.push_back(std::move(p));
  }
  // Duplicate identities: a later player takes an earlier one's names and birth date.
  if (count >= 20) {
    for (std::uint32_t k = 0; k < std::max<std::uint32_t>(1, count / 5000); ++k) {
      // The source is in the first half and the target in the second, so a player is never copied
      // onto himself: with 20 players, 0..9 and 10..19. The uid, club and attributes stay the
      // target's own.
      std::size_t from = rng.next() % (count / 2), to = count / 2 + rng.next() % (count / 2);
      w.players[to].first_name = w.players[from].first_name;
      w.players[to].last_name = w.players[from].last_name;
      w.players[to].birth = w.players[from].birth;
    }
    // A few contracts of another class: the players decode without contract data.
    for (std::uint32_t k = 0; k < std::max<std::uint32_t>(1, count / 20000); ++k) {
      Player& p = w.players[rng.next() % count];
      // The pick may hit a player without a contract or the same one twice, so the loop count is
      // an upper limit.
      if (p.contract) p.contract->foreign_class = true;
    }
  }
  if (!w.clubs.empty()) w.my_clubs = {w.clubs[0].name};
  // Drawn after all players, so changing the model leaves them as they were. Its nation code has
  // to be one of the pools'.
  Player model = make_player(rng, all_pools[0], "ENG", today, 0.5);
  w.broken_players = broken_players(model);
  w.decoys = Decoys{16, 16, 2, 2};
  // Every club and nation used above is already listed, so here the call adds nothing and serves
  // as the check for unique names.
  complete_world(w);
  return w;
}

}  // namespace fmsim
