// export_labels.cpp — the header texts of an exported CSV table: Turkish labels for every column,
// English labels for the identity and info columns, and a title-cased key for the rest.
#include <array>
#include <string>
#include <utility>

#include <unicode/uchar.h>

#include "fm_core/search/export.hpp"
#include "fm_core/common/utf8.hpp"

namespace fm_core {
namespace {

using Label = std::pair<std::string_view, std::string_view>;

// Turns a column key into the header text shown for it. header_label tries the Turkish table when
// the language is "tr", then the English table, and finally builds a text from the key itself
// through title_case_key, so a key missing from both tables still gets a header. That fallback
// cuts the key at underscores and upper-cases word starts by code point, re-encoding them as
// UTF-8. The tables are constant and nothing is cached between calls.
constexpr std::array<Label, 75> EXPORT_LABELS_TR{{
    {"first_name", "Ad"},
    {"last_name", "Soyad"},
    {"birth", "Doğum"},
    {"team", "Takım"},
    {"nationality", "Uyruk"},
    {"positions", "Pozisyonlar"},
    {"ca", "CA"},
    {"pa", "PA"},
    {"contract_end", "Sözleşme sonu"},
    {"wage", "Maaş (yaklaşık)"},
    {"release_fee", "Serbest kalma bedeli"},
    {"est_value", "Tahmini değer"},
    {"contract_start", "Sözleşme başı"},
    {"crossing", "Orta Yapma"},
    {"dribbling", "Dripling"},
    {"finishing", "Bitiricilik"},
    {"heading", "Kafa Vuruşu"},
    {"long_shots", "Uzaktan Şut"},
    {"marking", "Markaj"},
    {"off_the_ball", "Topsuz Alan"},
    {"passing", "Pas"},
    {"penalty_taking", "Penaltı"},
    {"tackling", "Top Kapma"},
    {"vision", "Vizyon"},
    {"handling", "Elle Kontrol"},
    {"aerial_reach", "Hava Topları"},
    {"command_of_area", "Bölge Hakimiyeti"},
    {"communication", "İletişim"},
    {"kicking", "Degaj"},
    {"throwing", "Elle Oyun Başlatma"},
    {"anticipation", "Önsezi"},
    {"decisions", "Karar Alma"},
    {"one_on_ones", "Birebir"},
    {"positioning", "Pozisyon Alma"},
    {"reflexes", "Refleksler"},
    {"first_touch", "İlk Kontrol"},
    {"technique", "Teknik"},
    {"flair", "Özel Yetenek"},
    {"corners", "Korner"},
    {"teamwork", "Takım Oyunu"},
    {"work_rate", "Çalışkanlık"},
    {"long_throws", "Uzun Taç"},
    {"eccentricity", "Eksantriklik"},
    {"rushing_out", "Ani Çıkış"},
    {"punching", "Yumrukla Uzaklaştırma"},
    {"acceleration", "Hızlanma"},
    {"free_kick_taking", "Serbest Vuruş"},
    {"strength", "Güç"},
    {"stamina", "Dayanıklılık"},
    {"pace", "Hız"},
    {"jumping_reach", "Hava Topu Erişimi"},
    {"leadership", "Liderlik"},
    {"balance", "Denge"},
    {"bravery", "Cesaret"},
    {"aggression", "Agresiflik"},
    {"agility", "Çeviklik"},
    {"natural_fitness", "Vücut Zindeliği"},
    {"determination", "Kararlılık"},
    {"composure", "Soğukkanlılık"},
    {"concentration", "Konsantrasyon"},
    {"left_foot", "Sol ayak"},
    {"right_foot", "Sağ ayak"},
    {"dirtiness", "Sertlik"},
    {"consistency", "İstikrar"},
    {"important_matches", "Önemli maçlar"},
    {"injury_proneness", "Sakatlanma eğilimi"},
    {"versatility", "Çok yönlülük"},
    {"adaptability", "Uyum"},
    {"ambition", "Hırs"},
    {"loyalty", "Sadakat"},
    {"pressure", "Baskı altında oynama"},
    {"professionalism", "Profesyonellik"},
    {"sportsmanship", "Sportmenlik"},
    {"temperament", "Mizaç"},
    {"controversy", "Tartışmacılık"},
}};

// Covers just the keys whose English text is fixed by hand; a key such as "long_shots" misses here
// and becomes "Long Shots" in title_case_key. The array size must equal the number of rows: a
// larger size would add pairs with empty keys, which an empty key would match.
constexpr std::array<Label, 13> EXPORT_LABELS_EN{{
    {"first_name", "First name"},
    {"last_name", "Last name"},
    {"birth", "Birth"},
    {"team", "Team"},
    {"nationality", "Nationality"},
    {"positions", "Positions"},
    {"ca", "CA"},
    {"pa", "PA"},
    {"contract_end", "Contract end"},
    {"wage", "Wage (approx.)"},
    {"release_fee", "Release fee"},
    {"est_value", "Est. value"},
    {"contract_start", "Contract start"},
}};

// Linear scan with an exact, case-sensitive match. The returned view points at a string literal,
// so it stays valid after the call.
template <std::size_t N>
std::optional<std::string_view> find_label(const std::array<Label, N>& table, std::string_view key) {
  for (const auto& [k, label] : table)
    if (k == key) return label;
  return std::nullopt;
}

// Encodes one code point in one to four bytes, the lead byte carrying the top bits and each
// following byte six more. For example, U+0130 gives 0xC0 | 4 = C4, then 0x80 | 0x30 = B0.
void append_label_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The word with its first character upper-cased (simple Unicode mapping); an invalid first
// byte leaves the word as it is.
std::string capitalised(std::string_view word) {
  const auto first = decode_utf8_at(word, 0);
  if (!first) return std::string(word);
  std::string out;
  // The mapping ignores the language, so "i" becomes "I" in Turkish too. The result can differ in
  // byte length (two-byte "ı" becomes one-byte "I"), which is why the word is rebuilt rather than
  // changed in place.
  append_label_utf8(out, static_cast<char32_t>(u_toupper(static_cast<UChar32>(first->value))));
  out.append(word.substr(first->length));
  return out;
}

}  // namespace

// "command_of_area" becomes "Command of Area"; an empty key gives an empty text.
std::string title_case_key(std::string_view key) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = key.find('_', start);
    const std::string_view word =
        key.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Zero marks the first word, as every later start is at least 1.
    if (start != 0) out += ' ';
    // Doubled underscores yield an empty word, so "a__b" keeps two blanks. The small words stay
    // lower-case even in front.
    if (word.empty() || word == "the" || word == "of" || word == "on")
      out.append(word);
    else
      out += capitalised(word);
    if (end == std::string_view::npos) return out;
    // At most key.size(), so substr cannot throw after a trailing underscore.
    start = end + 1;
  }
}

std::string header_label(std::string_view lang, std::string_view key) {
  // Compared exactly: "TR" or "tr-TR" gets the English texts.
  if (lang == "tr")
    if (auto label = find_label(EXPORT_LABELS_TR, key)) return std::string(*label);
  if (auto label = find_label(EXPORT_LABELS_EN, key)) return std::string(*label);
  return title_case_key(key);
}

}  // namespace fm_core
