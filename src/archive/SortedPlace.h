// The sorted-insertion search both catalogs use: test the first and the last element, then
// bisect. On a catalog in order it finds the unique place of a key; on one read in another
// order it still follows the same steps, so both formats place names exactly alike.
#pragma once

struct SortedPlace {
    int Index;  // where the key stands or is to be inserted
    bool Found; // an element equal to the key stands at Index
};

// compare(i) is negative, zero or positive as the key sorts before, equal to or after element i.
template <typename Compare>
SortedPlace FindSortedPlace(int count, Compare compare)
{
    if (count == 0)
        return {0, false};
    int first = compare(0);
    if (first < 0)
        return {0, false};
    int last = count == 1 ? first : compare(count - 1);
    if (last > 0)
        return {count, false};
    if (first == 0)
        return {0, true};
    if (last == 0)
        return {count - 1, true};
    int lo = 0, hi = count - 1;
    while (hi - lo > 1) {
        int mid = (lo + hi) / 2;
        int c = compare(mid);
        if (c == 0)
            return {mid, true};
        if (c < 0)
            hi = mid;
        else
            lo = mid;
    }
    return {lo + 1, false};
}
