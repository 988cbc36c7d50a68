// Quicksort, heapsort and insertion sort of the same pseudo-random arrays.
#include "rt.h"

#define N 3000
static i32 a[N], b[N], c[N];

static void quicksort(i32* v, int lo, int hi) {
  while (lo < hi) {
    i32 p = v[(lo + hi) / 2];
    int i = lo, j = hi;
    while (i <= j) {
      while (v[i] < p) ++i;
      while (v[j] > p) --j;
      if (i <= j) {
        i32 t = v[i];
        v[i++] = v[j];
        v[j--] = t;
      }
    }
    if (j - lo < hi - i) {
      quicksort(v, lo, j);
      lo = i;
    } else {
      quicksort(v, i, hi);
      hi = j;
    }
  }
}
static void sift(i32* v, int n, int i) {
  for (;;) {
    int m = i, l = 2 * i + 1, r = l + 1;
    if (l < n && v[l] > v[m]) m = l;
    if (r < n && v[r] > v[m]) m = r;
    if (m == i) return;
    i32 t = v[i];
    v[i] = v[m];
    v[m] = t;
    i = m;
  }
}
static void heapsort(i32* v, int n) {
  for (int i = n / 2 - 1; i >= 0; --i) sift(v, n, i);
  for (int e = n - 1; e > 0; --e) {
    i32 t = v[0];
    v[0] = v[e];
    v[e] = t;
    sift(v, e, 0);
  }
}
static void insertion(i32* v, int n) {
  for (int i = 1; i < n; ++i) {
    i32 x = v[i];
    int j = i - 1;
    while (j >= 0 && v[j] > x) {
      v[j + 1] = v[j];
      --j;
    }
    v[j + 1] = x;
  }
}

int main(void) {
  u32 x = 7;
  for (int round = 0; round < 4; ++round) {
    int n = N - round * 700;
    for (int i = 0; i < n; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      a[i] = b[i] = c[i] = (i32)(round & 1 ? x % 1000 : x);  // many duplicates in odd rounds
    }
    quicksort(a, 0, n - 1);
    heapsort(b, n);
    insertion(c, n);
    u32 h = 0;
    int sorted = 1, same = 1;
    for (int i = 0; i < n; ++i) {
      h = h * 16777619u ^ (u32)a[i];
      if (i && a[i - 1] > a[i]) sorted = 0;
      if (a[i] != b[i] || a[i] != c[i]) same = 0;
    }
    put_str("round ");
    put_udec(round);
    put_str(" n=");
    put_udec(n);
    put_str(" hash=");
    put_hex(h);
    put_str(sorted ? " sorted" : " UNSORTED");
    put_str(same ? " agree" : " DISAGREE");
    put_str(" min=");
    put_dec(a[0]);
    put_str(" max=");
    put_dec(a[n - 1]);
    put_char('\n');
  }
  return 0;
}
