// clauses.ts — display names of the contract clause kinds of the native clause table, in English
// and Turkish. Kinds with an id ("competition_win:12", "award:7") are named by clauseKindLabel.

const kinds: ReadonlyArray<readonly [string, string, string]> = [
  ['min_release_fee', 'Minimum release fee', 'Asgari serbest kalma bedeli'],
  ['min_release_fee_expiry', 'Minimum release fee expiry', 'Asgari serbest kalma bedelinin bitişi'],
  ['min_release_fee_foreign', 'Minimum release fee (foreign clubs)', 'Asgari serbest kalma bedeli (yabancı kulüpler)'],
  ['appearance_bonus', 'Appearance bonus', 'Maç oynama primi'],
  ['clean_sheet_bonus', 'Clean sheet bonus', 'Gol yememe primi'],
  ['national_match_bonus', 'International match bonus', 'Milli maç primi'],
  ['squad_selection_bonus', 'Squad selection bonus', 'Kadroya girme primi'],
  ['assist_bonus', 'Assist bonus', 'Asist primi'],
  ['goals_assists_bonus', 'Goals and assists bonus', 'Gol ve asist primi'],
  ['wage_after_matches', 'Wage rise after matches', 'Maç sayısından sonra maaş artışı'],
  ['annual_wage_rise', 'Annual wage rise', 'Yıllık maaş artışı'],
  ['relegation_wage_cut', 'Wage cut on relegation', 'Küme düşmede maaş indirimi'],
  ['extension_option', 'Extension option', 'Uzatma opsiyonu'],
  ['relegation_release_fee', 'Release fee on relegation', 'Küme düşmede serbest kalma bedeli'],
  ['non_promotion_release_fee', 'Release fee if not promoted', 'Üst lige çıkılamazsa serbest kalma bedeli'],
  ['promotion_wage_rise', 'Wage rise on promotion', 'Üst lige çıkışta maaş artışı'],
  ['top_division_promotion_wage_rise', 'Wage rise on promotion to top division', 'En üst lige çıkışta maaş artışı'],
  ['top_division_relegation_wage_cut', 'Wage cut on relegation from top division', 'En üst ligden düşmede maaş indirimi'],
  ['non_player_job_release', 'Release for non-playing job offer', 'Oyuncu dışı iş teklifinde serbest kalma'],
  ['release_any_time', 'Release player at any time', 'Oyuncuyu her an serbest bırakma'],
  ['sell_on_percent', 'Sell-on fee (%)', 'sonraki satıştan pay (%)'],
  ['sell_on_profit_percent', 'Sell-on fee on profit (%)', 'sonraki satış kârından pay (%)'],
  ['goal_landmark_bonus', 'Bonus after goals', 'Gol sayısından sonra prim'],
  ['extension_after_games', 'One year extension after league games', 'Lig maçlarından sonra bir yıl uzatma'],
  ['match_highest_earner', "Wage equal to the team's top earner", 'Takımın en çok kazananına eşit maaş'],
  ['min_release_fee_higher_division', 'Minimum release fee (higher division clubs)', 'Asgari serbest kalma bedeli (üst lig kulüpleri)'],
  ['min_release_fee_domestic', 'Minimum release fee (domestic clubs)', 'Asgari serbest kalma bedeli (yerli kulüpler)'],
  ['wage_after_caps', 'Wage rise after international caps', 'Milli maçlardan sonra maaş artışı'],
  ['sponsor_wage_percent', 'Percentage of wage paid by sponsor', 'Maaşın sponsorca ödenen yüzdesi'],
  ['gate_receipts_percent', 'Percentage of gate receipts to player', 'Bilet gelirinden oyuncuya yüzde'],
  ['waive_manager_compensation', 'Waive compensation on manager job offer', 'Menajerlik teklifinde tazminattan vazgeçme'],
  ['leave_compensation_percent', 'Percentage compensation required to leave', 'Ayrılmak için gereken tazminat yüzdesi'],
  ['extension_after_games_if_promoted', 'One year extension after league games if promoted', 'Üst lige çıkılırsa lig maçlarından sonra bir yıl uzatma'],
  ['extension_after_games_if_not_relegated', 'One year extension after league games if not relegated', 'Küme düşülmezse lig maçlarından sonra bir yıl uzatma'],
  ['min_release_fee_continental_main', 'Minimum release fee (main continental competition)', 'Asgari serbest kalma bedeli (ana kıta turnuvası)'],
  ['mls_guaranteed_contract', 'MLS guaranteed contract', 'MLS garantili sözleşme'],
  ['auto_extension_if_promoted', 'Automatic extension if promoted', 'Üst lige çıkılırsa otomatik uzatma'],
  ['injury_release', 'Release on injury', 'Sakatlıkta serbest kalma'],
  ['min_release_fee_continental_any', 'Minimum release fee (any continental competition)', 'Asgari serbest kalma bedeli (herhangi bir kıta turnuvası)'],
  ['goal_bonus', 'Goal bonus', 'Gol primi'],
  ['assist_landmark_bonus', 'Bonus after assists', 'Asist sayısından sonra prim']
];

export const clauseKindNames = {
  en: Object.fromEntries(kinds.map(([k, en]) => [k, en])) as Record<string, string>,
  tr: Object.fromEntries(kinds.map(([k, , tr]) => [k, tr])) as Record<string, string>
};
