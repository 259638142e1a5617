# The rows of the worker pool, sourced by bench/run (its variables and functions in scope):
# tiny files, the full corpus on two cores, extraction of the full corpus, and a scaling table.
# Every vdat command runs under bench-peak, which gives its peak memory plus temporary-file
# bytes. Writes $WORK/pool.md.

POOL_RAW=$WORK/pool-raw.tsv # row round name seconds rss-KiB temp-KiB sum-KiB
: >"$POOL_RAW"
# ptimed NAME COMMAND...: like timed, with the peaks of bench-peak.
ptimed() {
    local name=$1
    shift
    sync
    local t0=$EPOCHREALTIME
    if ! "$PEAK" "$TMPDIR" "$@" >/dev/null 2>>"$WORK/stderr.log" 3>"$WORK/peak"; then
        echo "bench/run: failed in row $ROW: $*" >&2
        tail -5 "$WORK/stderr.log" >&2
        exit 1
    fi
    local t1=$EPOCHREALTIME
    printf '%s\t%s\t%s\t%s\t%s\n' "$ROW" "$ROUND" "$name" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }')" \
        "$(tr ' ' '\t' <"$WORK/peak")" >>"$POOL_RAW"
}
# pstats ROW A B -> "medianA medianB ratio min max sumPeakA sumPeakB tempPeakA rounds"
pstats() {
    awk -F'\t' -v row="$1" -v a="$2" -v b="$3" '
        function median(v, n,   i, j, t) {
            for (i = 2; i <= n; ++i)
                for (j = i; j > 1 && v[j - 1] > v[j]; --j) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
            return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
        }
        $1 == row && $2 > 0 && $3 == a { ta[$2] = $4; if ($7 > pa) pa = $7; if ($6 > qa) qa = $6 }
        $1 == row && $2 > 0 && $3 == b { tb[$2] = $4; if ($7 > pb) pb = $7 }
        END {
            n = 0; lo = 1e30; hi = 0
            for (r in ta) if (r in tb) {
                ++n; va[n] = ta[r]; vb[n] = tb[r]; q = ta[r] / tb[r]
                if (q < lo) lo = q; if (q > hi) hi = q
            }
            if (n == 0) { print "- - - - - - - - 0"; exit }
            ma = median(va, n); mb = median(vb, n)
            printf "%.4f %.4f %.3f %.3f %.3f %d %d %d %d\n", ma, mb, ma / mb, lo, hi, pa, pb, qa, n
        }' "$POOL_RAW"
}
# pone ROW NAME -> "median-seconds sumPeakKiB tempPeakKiB rounds" of one command's rounds
pone() {
    awk -F'\t' -v row="$1" -v a="$2" '
        $1 == row && $2 > 0 && $3 == a { ++n; v[n] = $4; if ($7 > p) p = $7; if ($6 > q) q = $6 }
        END {
            for (i = 2; i <= n; ++i)
                for (j = i; j > 1 && v[j - 1] > v[j]; --j) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
            m = n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
            printf "%.4f %d %d %d\n", m, p, q, n
        }' "$POOL_RAW"
}
POOL_TABLE=$WORK/pool-table.md
: >"$POOL_TABLE"
# prow LABEL VDAT-CMD PEER-CMD ROW A B
prow() {
    local label=$1 vcmd=$2 pcmd=$3
    read -r ma mb q lo hi pa pb qa n <<<"$(pstats "$4" "$5" "$6")"
    printf '| %s | `%s` | `%s` | %s | %s | **%s** | %s–%s | %s | %s | %s | %s |\n' \
        "$label" "$vcmd" "$pcmd" "$ma" "$mb" "$q" "$lo" "$hi" "$(mib "$pa")" "$(mib "$qa")" "$(mib "$pb")" "$n" \
        >>"$POOL_TABLE"
    now_row "$label" "**$q**" "$lo–$hi" "$(mib "$pa")"
}

# ---- Tiny files: 30,000 files of 1-64 bytes in one folder (3,000 with --small).

if [ $VARIANT = full ]; then TINY_FILES=30000 SCALES="1000 10000 100000"; else TINY_FILES=3000 SCALES="1000 10000"; fi
TINY=$SCRATCH/tiny-$TINY_FILES-seed$SEED
if [ "$(cat "$TINY/stamp" 2>/dev/null)" != "tiny 2 $TINY_FILES 1" ]; then
    echo "== Generating $TINY_FILES tiny files in $TINY" >&2
    rm -rf "$TINY"
    "$GEN" tiny "$TINY" "$SEED" $TINY_FILES 1
    echo "tiny 2 $TINY_FILES 1" >"$TINY/stamp"
fi
cd "$TINY"
t9_n() { rm -f "$WORK/t9-n.dat"; ptimed vdat env -u VDAT_THREADS "$VDAT" a -r -9 "$WORK/t9-n.dat" 'tiny/*'; }
t9_1() { rm -f "$WORK/t9-1.dat"; ptimed vdat1 env VDAT_THREADS=1 "$VDAT" a -r -9 "$WORK/t9-1.dat" 'tiny/*'; }
t9_z() { rm -f "$WORK/t9.zip"; ptimed zip zip -r -q -9 "$WORK/t9.zip" tiny; }
interleave tinypack "$RUNS" full t9_n t9_1 t9_z
cmp -s "$WORK/t9-n.dat" "$WORK/t9-1.dat" && same=identical || same=DIFFERENT
note "- tiny files: the archives of VDAT_THREADS=1 and of the default are byte-$same (cmp);" \
    "$(entries "$WORK/t9-n.dat") entries, vdat $(size_of "$WORK/t9-n.dat") bytes, zip $(size_of "$WORK/t9.zip") bytes."
tx_n() { rm -rf "$WORK/txn"; ptimed vdat env -u VDAT_THREADS "$VDAT" x -d "$WORK/txn" "$WORK/t9-n.dat"; }
tx_1() { rm -rf "$WORK/tx1"; ptimed vdat1 env VDAT_THREADS=1 "$VDAT" x -d "$WORK/tx1" "$WORK/t9-n.dat"; }
tx_z() { rm -rf "$WORK/txz"; ptimed unzip unzip -q "$WORK/t9.zip" -d "$WORK/txz"; }
interleave tinyextract "$RUNS" full tx_n tx_1 tx_z
diff -r -q tiny "$WORK/txn/tiny" >/dev/null && diff -r -q tiny "$WORK/tx1/tiny" >/dev/null ||
    { echo "bench/run: an extracted tiny tree differs" >&2; exit 1; }
note "- tiny files: both extracted trees equal the source (diff -r)."
rm -rf "$WORK/txn" "$WORK/tx1" "$WORK/txz"
TINY_LABEL="$(printf "%'d" $TINY_FILES) tiny files"
prow "8. $TINY_LABEL: pack -9 (default threads)" "a -r -9" "zip -r -q -9" tinypack vdat zip
prow "8. $TINY_LABEL: pack -9 (VDAT_THREADS=1)" "a -r -9" "zip -r -q -9" tinypack vdat1 zip
prow "8. $TINY_LABEL: extract (default threads)" "x -d out" "unzip -q -d out" tinyextract vdat unzip
prow "8. $TINY_LABEL: extract (VDAT_THREADS=1)" "x -d out" "unzip -q -d out" tinyextract vdat1 unzip

# ---- The full corpus: pack -9 on two cores, and extract all.

cd "$CORPUS"
c2_n() { rm -f "$WORK/c2.dat"; ptimed vdat env -u VDAT_THREADS taskset -c 0,1 "$VDAT" a -r -9 "$WORK/c2.dat" 'tree/*'; }
c2_z() { rm -f "$WORK/c2.zip"; ptimed zip taskset -c 0,1 zip -r -q -9 "$WORK/c2.zip" tree; }
interleave cores2 "$RUNS" "$(pack_warmup 9)" c2_n c2_z
prow "9. pack -9 on 2 cores (taskset -c 0,1)" "a -r -9" "zip -r -q -9" cores2 vdat zip
[ "$(entries "$WORK/c2.dat")" = "$TREE_FILES" ] || { echo "bench/run: the 2-core archive lacks files" >&2; exit 1; }
if [ ! -f "$WORK/p9-n.dat" ]; then
    "$VDAT" a -r -9 "$WORK/p9-n.dat" 'tree/*' >/dev/null # the archive of row 1, made once untimed
    zip -r -q -9 "$WORK/p9.zip" tree
fi
fx_n() { rm -rf "$WORK/fxn"; ptimed vdat env -u VDAT_THREADS "$VDAT" x -d "$WORK/fxn" "$WORK/p9-n.dat"; }
fx_1() { rm -rf "$WORK/fx1"; ptimed vdat1 env VDAT_THREADS=1 "$VDAT" x -d "$WORK/fx1" "$WORK/p9-n.dat"; }
fx_z() { rm -rf "$WORK/fxz"; ptimed unzip unzip -q "$WORK/p9.zip" -d "$WORK/fxz"; }
interleave fullextract "$RUNS" full fx_n fx_1 fx_z
diff -r -q tree "$WORK/fxn/tree" >/dev/null && diff -r -q tree "$WORK/fx1/tree" >/dev/null ||
    { echo "bench/run: an extracted tree differs from the corpus" >&2; exit 1; }
rm -rf "$WORK/fxn" "$WORK/fx1" "$WORK/fxz"
prow "10. extract all (default threads)" "x -d out" "unzip -q -d out" fullextract vdat unzip
prow "10. extract all (VDAT_THREADS=1)" "x -d out" "unzip -q -d out" fullextract vdat1 unzip

# ---- Scaling: 1,000, 10,000 and 100,000 tiny files (not 100,000 with --small), 100 to a
# folder, half below tiny/a.

SCALE_TABLE=$WORK/scale.md
: >"$SCALE_TABLE"
SCALE_ROUNDS=3
declare -A SCALE_US SCALE_PEAK # by format and step: µs/entry at each size, the peak at the largest
for n in $SCALES; do
    dir=$SCRATCH/tiny-$n-seed$SEED
    if [ "$(cat "$dir/stamp" 2>/dev/null)" != "tiny 2 $n $((n / 100))" ]; then
        echo "== Generating $n tiny files in $dir" >&2
        rm -rf "$dir"
        "$GEN" tiny "$dir" "$SEED" $n $((n / 100))
        echo "tiny 2 $n $((n / 100))" >"$dir/stamp"
    fi
    cd "$dir"
    for fmt in 2 1; do
        opt=; [ $fmt = 1 ] && opt=-s
        a=$WORK/s$n-$fmt.dat
        s_add() { rm -f "$a"; ptimed vdat "$VDAT" a $opt -r "$a" 'tiny/*'; }
        s_list() { ptimed vdat "$VDAT" l "$a"; }
        s_del() { cp "$a" "$WORK/s-del.dat"; ptimed vdat "$VDAT" d "$WORK/s-del.dat" 'tiny\a\*'; }
        s_x() { rm -rf "$WORK/sx"; ptimed vdat "$VDAT" x -d "$WORK/sx" "$a"; }
        for step in add list del x; do
            interleave "scale-$n-$fmt-$step" $SCALE_ROUNDS full s_$step
        done
        [ "$(entries "$a")" = $n ] || { echo "bench/run: the $n-entry archive lacks files" >&2; exit 1; }
        [ "$(entries "$WORK/s-del.dat")" = $((n / 2)) ] || { echo "bench/run: delete half left the wrong count" >&2; exit 1; }
        diff -r -q tiny "$WORK/sx/tiny" >/dev/null || { echo "bench/run: the $n-entry extraction differs" >&2; exit 1; }
        rm -rf "$WORK/sx" "$WORK/s-del.dat"
        line="| $n | $fmt |"
        for step in add list del x; do
            read -r m p q _ <<<"$(pone "scale-$n-$fmt-$step" vdat)"
            us=$(awk -v m="$m" -v n=$n 'BEGIN { printf "%.1f", m * 1e6 / n }')
            line="$line $m | $us | $(mib "$p") |"
            SCALE_US[$fmt-$step]="${SCALE_US[$fmt-$step]:+${SCALE_US[$fmt-$step]} / }$us"
            SCALE_PEAK[$fmt-$step]=$(mib "$p")
        done
        echo "$line" >>"$SCALE_TABLE"
    done
done
cd "$CORPUS"
for fmt in 2 1; do
    for step in add list del x; do
        case $step in add) what=add ;; list) what=list ;; del) what="delete half" ;; x) what=extract ;; esac
        now_row "scaling: $what, format $fmt (µs/entry at ${SCALES// / \/ } entries)" "${SCALE_US[$fmt-$step]}" - \
            "${SCALE_PEAK[$fmt-$step]}"
    done
done

{
    echo "Rows of the worker pool (peak = the largest sum of resident memory and bytes of temporary files"
    echo "held open at one moment, sampled every 2 ms by \`bench/peak.cpp\`, and at least the peak RSS;"
    echo "temp = the largest bytes of temporary files alone):"
    echo
    echo "| Row | vdat | peer | vdat s | peer s | vdat/peer | spread | vdat peak MiB | vdat temp MiB | peer peak MiB | rounds |"
    echo "|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|"
    cat "$POOL_TABLE"
    echo
    echo "Scaling: trees of tiny files (1–64 bytes, 100 to a folder, half of them below \`tiny/a\`);"
    echo "add = \`a [-s] -r N.dat 'tiny/*'\` into a new archive (default threads), list = \`l\`, delete half ="
    echo "\`d 'tiny\\a\\*'\` on a fresh copy, extract = \`x -d out\`; median of $SCALE_ROUNDS rounds after a warm-up;"
    echo "µs/entry = seconds per entry; peak as above:"
    echo
    echo "| entries | format | add s | µs/entry | peak MiB | list s | µs/entry | peak MiB | delete half s | µs/entry | peak MiB | extract s | µs/entry | peak MiB |"
    echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
    cat "$SCALE_TABLE"
} >"$WORK/pool.md"
