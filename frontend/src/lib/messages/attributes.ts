// attributes.ts — display names of the native attribute names: the 47 attributes in table order,
// the 7 hidden attributes and the 8 personality values, in English and Turkish.

const names: ReadonlyArray<readonly [string, string]> = [
  ['crossing', 'Orta Yapma'],
  ['dribbling', 'Top Sürme'],
  ['finishing', 'Bitiricilik'],
  ['heading', 'Kafa Vuruşu'],
  ['long_shots', 'Uzaktan Şut'],
  ['marking', 'Markaj'],
  ['off_the_ball', 'Topsuz Alan'],
  ['passing', 'Pas'],
  ['penalty_taking', 'Penaltı Kullanma'],
  ['tackling', 'Top Kapma'],
  ['vision', 'Vizyon'],
  ['handling', 'Topu Kontrol'],
  ['aerial_reach', 'Hava Hakimiyeti'],
  ['command_of_area', 'Ceza Alanı Hakimiyeti'],
  ['communication', 'İletişim'],
  ['kicking', 'Degaj'],
  ['throwing', 'El ile Oyun Başlatma'],
  ['anticipation', 'Önsezi'],
  ['decisions', 'Karar Verme'],
  ['one_on_ones', 'Birebir'],
  ['positioning', 'Pozisyon Alma'],
  ['reflexes', 'Refleksler'],
  ['first_touch', 'İlk Kontrol'],
  ['technique', 'Teknik'],
  ['flair', 'Yaratıcılık'],
  ['corners', 'Korner'],
  ['teamwork', 'Takım Oyunu'],
  ['work_rate', 'Çalışkanlık'],
  ['long_throws', 'Uzun Taç'],
  ['eccentricity', 'Sıra Dışılık'],
  ['rushing_out', 'Kaleden Çıkma'],
  ['punching', 'Yumruklama'],
  ['acceleration', 'Hızlanma'],
  ['free_kick_taking', 'Serbest Vuruş'],
  ['strength', 'Güç'],
  ['stamina', 'Dayanıklılık'],
  ['pace', 'Sürat'],
  ['jumping_reach', 'Zıplama'],
  ['leadership', 'Liderlik'],
  ['balance', 'Denge'],
  ['bravery', 'Cesaret'],
  ['aggression', 'Agresiflik'],
  ['agility', 'Çeviklik'],
  ['natural_fitness', 'Doğal Kondisyon'],
  ['determination', 'Kararlılık'],
  ['composure', 'Soğukkanlılık'],
  ['concentration', 'Konsantrasyon'],
  ['left_foot', 'Sol ayak'],
  ['right_foot', 'Sağ ayak'],
  ['dirtiness', 'Sertlik'],
  ['consistency', 'İstikrar'],
  ['important_matches', 'Önemli maçlar'],
  ['injury_proneness', 'Sakatlanma eğilimi'],
  ['versatility', 'Çok yönlülük'],
  ['adaptability', 'Uyum'],
  ['ambition', 'Hırs'],
  ['loyalty', 'Sadakat'],
  ['pressure', 'Baskıya dayanıklılık'],
  ['professionalism', 'Profesyonellik'],
  ['sportsmanship', 'Sportmenlik'],
  ['temperament', 'Mizaç'],
  ['controversy', 'Tartışmacılık']
];

const lowerWords = new Set(['the', 'on', 'of']);

// "off_the_ball" → "Off the Ball": each word capitalised, except "the", "on" and "of" after the
// first word.
export function englishAttributeName(key: string): string {
  return key
    .split('_')
    .map((w, i) => (i > 0 && lowerWords.has(w) ? w : w.charAt(0).toUpperCase() + w.slice(1)))
    .join(' ');
}

export const attributeNames = {
  en: Object.fromEntries(names.map(([k]) => [k, englishAttributeName(k)])) as Record<string, string>,
  tr: Object.fromEntries(names) as Record<string, string>
};
