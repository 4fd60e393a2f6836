// The integer rasterisers of the line, rectangle and ellipse tools and the
// round pen, and the dashed previews that follow the pointer while a shape
// is dragged. Halving is an arithmetic shift throughout; [a, b) ranges
// include a and exclude b.
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "paintshop/paint_shop.h"

namespace brackwind {

namespace {

// The circle stepper: (a, b) pairs of an octant of a circle of radius r.
template <typename Emit>
void CircleSteps(int32_t r, Emit&& emit) {
  // i and y count half texels, so a pair is emitted only at even i and halved on the way out. e is
  // the running error: it grows by i, and once it is no longer negative y drops by one. Radius 2
  // gives (0, 2) and (1, 2); radius 3 gives (0, 3), (1, 3) and (2, 2).
  int64_t i = 0, y = 2 * static_cast<int64_t>(r), e = -2 * static_cast<int64_t>(r);
  // The walk ends where i passes y, at the diagonal, so callers mirror each pair, swapped too, to
  // close the circle. Radius 0 emits (0, 0) once and a negative radius nothing.
  while (y >= i) {
    if ((i & 1) == 0) emit(static_cast<int32_t>(i >> 1), static_cast<int32_t>(y >> 1));
    e += i;
    i += 1;
    if (e >= 0) {
      e -= y;
      y -= 1;
    }
  }
}

// The ellipse stepper: emit1(a, b) over the flatter region, emit2(b, a)
// over the steeper one.
template <typename Emit1, typename Emit2>
void EllipseSteps(int32_t rx, int32_t ry, Emit1&& emit1, Emit2&& emit2) {
  // The products grow with the cube of the radii and need 64 bits: for radii of 2000, 2 * ry * b
  // is already 16,000,000,000. Both radii must be at least 1, since a zero square leaves d or jj
  // at 0 and its loop never ends.
  const int64_t a = static_cast<int64_t>(ry) * ry, b = static_cast<int64_t>(rx) * rx;
  {
    int64_t y2 = 2 * static_cast<int64_t>(ry), e = -2 * ry * b, l = 2 * ry * b, d = 0, s = y2 * b, i = 0;
    // d is a * i and l is b * y2, so this holds while the curve is flatter than 45 degrees. Radii
    // 2 and 1 give (0, 1), (1, 1) and (2, 0) here, and the second loop gives (2, 0) again.
    while (d <= l) {
      if ((i & 1) == 0) emit1(static_cast<int32_t>(i >> 1), static_cast<int32_t>(y2 >> 1));
      e += d;
      i += 1;
      d += a;
      e += d;
      // Taking off s before and after it shrinks by b removes b * (2 * y2 - 1) for the old y2,
      // exactly the change in b * y2 * y2, so the loop never has to square anything.
      if (e > 0) {
        e -= s;
        y2 -= 1;
        l -= b;
        s -= b;
        e -= s;
      }
    }
  }
  {
    int64_t x2 = 2 * static_cast<int64_t>(rx), f = x2 * a, g = -f, h = f, jj = 0, j = 0;
    while (jj <= f) {
      if ((j & 1) == 0) emit2(static_cast<int32_t>(x2 >> 1), static_cast<int32_t>(j >> 1));
      g += jj;
      j += 1;
      jj += b;
      g += jj;
      if (g > 0) {
        x2 -= 1;
        g -= h;
        h = x2 * a;
        f -= a;
        g -= h;
      }
    }
  }
}

}  // namespace

DecalEditor::DecalBox DecalEditor::MapBox(int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1) const {
  const int32_t x0 = ScreenToDecalX(sx0), x1 = ScreenToDecalX(sx1);
  const int32_t y0 = ScreenToDecalY(sy0), y1 = ScreenToDecalY(sy1);
  return {std::min(x0, x1), std::max(x0, x1), std::min(y0, y1), std::max(y0, y1)};
}

// The start texel is included; a length of 0 or less writes nothing, which is why the outline
// methods treat the thinnest pens separately or return early.
void DecalEditor::DrawRun(int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t length) {
  for (int32_t k = 0; k < length; ++k) WriteTexel(x + k * dx, y + k * dy, colour);
}

// onScreen tells whether the centre still needs mapping; the radius is in texels either way. Each
// pair fills the rows at distance b and those at distance a, which together cover the disc. The +
// 1 makes up for the excluded end, so radius 0 is one texel and radius 1 a 3 by 3 square.
void DecalEditor::FillCircle(int32_t x, int32_t y, int32_t radius, bool onScreen) {
  const int32_t cx = onScreen ? ScreenToDecalX(x) : x;
  const int32_t cy = onScreen ? ScreenToDecalY(y) : y;
  CircleSteps(radius, [&](int32_t a, int32_t b) {
    FillDecalRect(cx - a, cy + b, cx + a + 1, cy + b + 1);
    FillDecalRect(cx - a, cy - b, cx + a + 1, cy - b + 1);
    FillDecalRect(cx - b, cy + a, cx + b + 1, cy + a + 1);
    FillDecalRect(cx - b, cy - a, cx + b + 1, cy - a + 1);
  });
}

void DecalEditor::OutlineRectangle(int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1) {
  const DecalBox r = MapBox(sx0, sy0, sx1, sy1);
  // The stroke lies t to each side of the edge: a diameter of 5 gives t = 2 and bars 4 thick.
  // Diameters 0 and 1 both give t = 0 and take the one-texel outline.
  const int32_t t = PenDiameter(penSize) >> 1;
  if (t == 0) {
    // The row at maxy runs through maxx, so the two columns can stop before it and all four
    // corners are still set.
    FillDecalRect(r.minx, r.miny, r.minx + 1, r.maxy);
    FillDecalRect(r.minx, r.maxy, r.maxx + 1, r.maxy + 1);
    FillDecalRect(r.maxx, r.miny, r.maxx + 1, r.maxy);
    FillDecalRect(r.minx, r.miny, r.maxx, r.miny + 1);
  } else {
    // The two upright bars run t past both ends and so own the corners; the other two only join
    // them.
    FillDecalRect(r.minx - t, r.miny - t, r.minx + t, r.maxy + t);
    FillDecalRect(r.minx, r.maxy - t, r.maxx, r.maxy + t);
    FillDecalRect(r.maxx - t, r.miny - t, r.maxx + t, r.maxy + t);
    FillDecalRect(r.minx, r.miny - t, r.maxx, r.miny + t);
  }
}

void DecalEditor::FillRoundedRectangle(int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1) {
  const DecalBox r = MapBox(sx0, sy0, sx1, sy1);
  // The corner radius is a quarter of the shorter side: 6 for a box of 40 by 24. A side under 4
  // gives 0, which leaves the corners square.
  const int32_t w = std::min(r.maxx - r.minx, r.maxy - r.miny) >> 2;
  FillDecalRect(r.minx, r.miny + w, r.maxx, r.maxy - w);
  CircleSteps(w, [&](int32_t a, int32_t b) {
    FillDecalRect(r.minx + w - a, r.miny + w - b, r.maxx - w + a, r.miny + w - b + 1);
    FillDecalRect(r.minx + w - a, r.maxy - w + b, r.maxx - w + a, r.maxy - w + b + 1);
    FillDecalRect(r.minx + w - b, r.miny + w - a, r.maxx - w + b, r.miny + w - a + 1);
    FillDecalRect(r.minx + w - b, r.maxy - w + a, r.maxx - w + b, r.maxy - w + a + 1);
  });
}

void DecalEditor::OutlineRoundedRectangle(int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1) {
  const DecalBox box = MapBox(sx0, sy0, sx1, sy1);
  const int32_t d = PenDiameter(penSize);
  const int32_t t = d >> 1, q = d >> 2;
  const int32_t r = (std::min(box.maxx - box.minx, box.maxy - box.miny) >> 2) + q;
  if (t == 0) {
    FillDecalRect(box.minx, box.miny + r, box.minx + 1, box.maxy - r);
    FillDecalRect(box.maxx, box.miny + r, box.maxx + 1, box.maxy - r);
    FillDecalRect(box.minx + r, box.maxy, box.maxx - r, box.maxy + 1);
    FillDecalRect(box.minx + r, box.miny, box.maxx - r, box.miny + 1);
  } else {
    FillDecalRect(box.minx - t, box.miny + r, box.minx + t, box.maxy - r + 1);
    FillDecalRect(box.maxx - t, box.miny + r, box.maxx + t, box.maxy - r + 1);
    FillDecalRect(box.minx + r, box.maxy - t, box.maxx - r + 1, box.maxy + t);
    FillDecalRect(box.minx + r, box.miny - t, box.maxx - r + 1, box.miny + t);
  }
  // A bar covers edge - t to edge + t - 1. With a diameter of 4, the shifted left run covers minx
  // - 2 to minx + 1, just as its bar does; unshifted it would start at minx - 1. The right run,
  // from maxx + 1 back to maxx - 2, fits without a shift. Note that bottom is the low-y side and
  // top the high-y side.
  const int32_t shift = penSize >= 3 ? 1 : 0;
  const int32_t left = box.minx + r - shift, bottom = box.miny + r - shift;
  const int32_t right = box.maxx - r, top = box.maxy - r;
  CircleSteps(r + q, [&](int32_t a, int32_t b) {
    // (x, y, run direction x, run direction y): vertical runs from the
    // corner points above and below, horizontal ones from those beside.
    const std::array<std::array<int32_t, 4>, 8> points = {{{left - a, bottom - b, 0, 1},
                                                           {left - a, top + b, 0, -1},
                                                           {right + a, top + b, 0, -1},
                                                           {right + a, bottom - b, 0, 1},
                                                           {right + b, top + a, -1, 0},
                                                           {right + b, bottom - a, -1, 0},
                                                           {left - b, bottom - a, 1, 0},
                                                           {left - b, top + a, 1, 0}}};
    for (const auto& [x, y, dx, dy] : points) {
      if (t == 0) {
        WriteTexel(x, y, colour);
      } else {
        DrawRun(x, y, dx, dy, 2 * t);
      }
    }
  });
}

void DecalEditor::FillEllipse(int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1) {
  const DecalBox box = MapBox(sx0, sy0, sx1, sy1);
  // A drag without width or height still gets radius 1, which EllipseSteps needs in order to end.
  const int32_t rx = std::max(1, (box.maxx - box.minx) >> 1), ry = std::max(1, (box.maxy - box.miny) >> 1);
  const int32_t cx = (box.minx + box.maxx) >> 1, cy = (box.miny + box.maxy) >> 1;
  EllipseSteps(
      rx, ry,
      [&](int32_t a, int32_t b) {
        FillDecalRect(cx - a, cy + b, cx + a, cy + b + 1);
        FillDecalRect(cx - a, cy - b, cx + a, cy - b + 1);
      },
      [&](int32_t b, int32_t a) {
        FillDecalRect(cx - b, cy + a, cx + b, cy + a + 1);
        FillDecalRect(cx - b, cy - a, cx + b, cy - a + 1);
      });
}

void DecalEditor::OutlineEllipse(int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1) {
  const DecalBox box = MapBox(sx0, sy0, sx1, sy1);
  const int32_t d = PenDiameter(penSize);
  if (d <= 0) return;
  // Half the pen is added to the radii and the runs go inward, so the stroke straddles the box:
  // for a width of 20 and a diameter of 4, rx is 12 and the run at the tip covers distances 12 to
  // 9 from the centre.
  const int32_t rx = std::max(1, (box.maxx - box.minx + d) >> 1), ry = std::max(1, (box.maxy - box.miny + d) >> 1);
  const int32_t cx = (box.minx + box.maxx) >> 1, cy = (box.miny + box.maxy) >> 1;
  EllipseSteps(
      rx, ry,
      [&](int32_t a, int32_t b) {
        // Runs are vertical where the curve is flat and horizontal where it is steep, so they
        // cross the outline; laid along it, they would leave it thin.
        DrawRun(cx + a, cy + b, 0, -1, d);
        DrawRun(cx - a, cy + b, 0, -1, d);
        DrawRun(cx + a, cy - b, 0, 1, d);
        DrawRun(cx - a, cy - b, 0, 1, d);
      },
      [&](int32_t b, int32_t a) {
        DrawRun(cx + b, cy + a, -1, 0, d);
        DrawRun(cx + b, cy - a, -1, 0, d);
        DrawRun(cx - b, cy + a, 1, 0, d);
        DrawRun(cx - b, cy - a, 1, 0, d);
      });
}

void DecalEditor::OutlineCircle(int32_t sx, int32_t sy, int32_t radius) {
  const int32_t d = PenDiameter(penSize);
  if (d <= 0) return;
  const int32_t cx = ScreenToDecalX(sx), cy = ScreenToDecalY(sy);
  CircleSteps(radius + (d >> 1), [&](int32_t a, int32_t b) {
    DrawRun(cx + a, cy + b, 0, -1, d);
    DrawRun(cx - a, cy + b, 0, -1, d);
    DrawRun(cx + a, cy - b, 0, 1, d);
    DrawRun(cx - a, cy - b, 0, 1, d);
    DrawRun(cx + b, cy + a, -1, 0, d);
    DrawRun(cx + b, cy - a, -1, 0, d);
    DrawRun(cx - b, cy + a, 1, 0, d);
    DrawRun(cx - b, cy - a, 1, 0, d);
  });
}

void DecalEditor::DrawLine(int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1) {
  int32_t x0 = ScreenToDecalX(sx0), y0 = ScreenToDecalY(sy0);
  int32_t x1 = ScreenToDecalX(sx1), y1 = ScreenToDecalY(sy1);
  // The longer axis advances one texel per turn while s collects the shorter distance and steps
  // across whenever it reaches the longer one. With dx 5 and dy 2 the y offsets are 0, 0, 0, 1, 1,
  // 2, so the line ends exactly on the second point.
  const int32_t dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
  const int32_t radius = PenDiameter(penSize) >> 1;
  auto draw = [&](int32_t x, int32_t y) {
    if (penSize == 0) {
      WriteTexel(x, y, colour);
    } else {
      FillCircle(x, y, radius, false);
    }
  };
  int32_t s = 0;
  if (dx > dy) {
    // Both ends are swapped together, so the same two points give the same texels in either drag
    // direction.
    if (x1 < x0) {
      std::swap(x0, x1);
      std::swap(y0, y1);
    }
    const int32_t step = y1 < y0 ? -1 : 1;
    for (int32_t x = x0, y = y0; x <= x1; ++x) {
      if (s >= dx) {
        y += step;
        s -= dx;
      }
      draw(x, y);
      s += dy;
    }
  } else {
    if (y1 < y0) {
      std::swap(x0, x1);
      std::swap(y0, y1);
    }
    const int32_t step = x1 < x0 ? -1 : 1;
    for (int32_t y = y0, x = x0; y <= y1; ++y) {
      // A line of one point (dy 0) has no minor steps to take.
      if (dy > 0 && s >= dy) {
        x += step;
        s -= dy;
      }
      draw(x, y);
      s += dx;
    }
  }
}

// ---- Dashed previews --------------------------------------------------------

void PaintShop::MarchOutline() {
  // Each preview calls this once before drawing, so the shades trade places on every eighth
  // advance and the dashes seem to march. previewStep wraps at 65536, a multiple of 8, which keeps
  // the rhythm.
  if (!tick) return;
  previewStep = static_cast<uint16_t>(previewStep + 1);
  if (previewStep % 8 == 0) std::swap(outlineShades[0], outlineShades[1]);
}

void PaintShop::DashedLine(int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1) {
  MarchOutline();
  const int32_t dx = std::abs(sx1 - sx0), dy = std::abs(sy1 - sy0);
  uint32_t counter = 0;
  int32_t s = 0;
  if (dx > dy) {
    if (sx1 < sx0) {
      std::swap(sx0, sx1);
      std::swap(sy0, sy1);
    }
    const int32_t step = sy1 < sy0 ? -1 : 1;
    for (int32_t x = sx0, y = sy0; x <= sx1; ++x, ++counter) {
      if (s >= dx) {
        y += step;
        s -= dx;
      }
      // The gaps follow the screen position, not the distance from the start, so they stay put as
      // the drag moves; counter advances over skipped pixels too.
      if ((x & 1) != 0) layer->FillPixel(x, y, DashShade(counter));
      s += dy;
    }
  } else {
    if (sy1 < sy0) {
      std::swap(sx0, sx1);
      std::swap(sy0, sy1);
    }
    const int32_t step = sx1 < sx0 ? -1 : 1;
    for (int32_t y = sy0, x = sx0; y <= sy1; ++y, ++counter) {
      if (dy > 0 && s >= dy) {
        x += step;
        s -= dy;
      }
      if ((y & 1) != 0) layer->FillPixel(x, y, DashShade(counter));
      s += dx;
    }
  }
}

void PaintShop::DashedRectangle(int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1) {
  MarchOutline();
  const int32_t minx = std::min(sx0, sx1), maxx = std::max(sx0, sx1);
  const int32_t miny = std::min(sy0, sy1), maxy = std::max(sy0, sy1);
  uint32_t dash = 0;
  auto piece = [&](int32_t x, int32_t y, int32_t w, int32_t h) {
    const uint8_t grey = outlineShades[dash++ & 1];
    layer->FillRectSized(x, y, w, h, grey, grey, grey);
  };
  // A piece is laid only if it ends before the corner: a side of 10 gets pieces at 0 and 4, and
  // one of 4 or less gets none.
  for (int32_t x = minx; x < maxx - 4; x += 4) piece(x, miny, 4, 1);
  for (int32_t y = miny; y < maxy - 4; y += 4) piece(maxx, y, 1, 4);
  // This piece and the last one are unconditional, so even a drag without size shows a mark.
  piece(maxx, maxy - 1, 1, 2);
  for (int32_t x = minx; x < maxx - 4; x += 4) piece(x, maxy, 4, 1);
  for (int32_t y = miny; y < maxy - 4; y += 4) piece(minx, y, 1, 4);
  piece(minx, maxy - 1, 1, 2);
}

void PaintShop::DashedRoundedRectangle(int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1) {
  MarchOutline();
  const int32_t minx = std::min(sx0, sx1), maxx = std::max(sx0, sx1);
  const int32_t miny = std::min(sy0, sy1), maxy = std::max(sy0, sy1);
  const int32_t c = std::min(maxx - minx, maxy - miny) >> 2;
  uint32_t dash = 0;
  auto piece = [&](int32_t x, int32_t y, int32_t w, int32_t h) {
    const uint8_t grey = outlineShades[dash++ & 1];
    layer->FillRectSized(x, y, w, h, grey, grey, grey);
  };
  for (int32_t y = miny + c; y <= maxy - c; y += 4) piece(minx, y, 1, 4);
  for (int32_t y = miny + c; y <= maxy - c; y += 4) piece(maxx, y, 1, 4);
  for (int32_t x = minx + c; x <= maxx - c; x += 4) piece(x, miny, 4, 1);
  for (int32_t x = minx + c; x <= maxx - c; x += 4) piece(x, maxy, 4, 1);
  uint32_t counter = 0;
  CircleSteps(c, [&](int32_t a, int32_t b) {
    const uint8_t grey = DashShade(counter++);
    const std::array<std::array<int32_t, 2>, 8> points = {{{minx + c - a, miny + c - b},
                                                           {minx + c - b, miny + c - a},
                                                           {maxx - c + a, miny + c - b},
                                                           {maxx - c + b, miny + c - a},
                                                           {minx + c - a, maxy - c + b},
                                                           {minx + c - b, maxy - c + a},
                                                           {maxx - c + a, maxy - c + b},
                                                           {maxx - c + b, maxy - c + a}}};
    for (const auto& [x, y] : points) layer->FillPixel(x, y, grey);
  });
}

void PaintShop::DashedCircle(int32_t sx, int32_t sy, int32_t radius) {
  MarchOutline();
  uint32_t counter = 0;
  auto plot = [&](int32_t x, int32_t y, uint8_t grey) {
    // A circle reaches radius pixels around its centre and can pass the canvas edge even when the
    // centre is inside.
    if (canvasRect.Contains(x, y)) layer->FillPixel(x, y, grey);
  };
  CircleSteps(radius, [&](int32_t a, int32_t b) {
    const uint8_t grey = DashShade(counter++);
    // sx + a and sx - a differ by 2 * a and so share their parity: one test serves all four
    // points. The second group steps along y and tests that instead.
    if (((sx + a) & 1) != 0) {
      plot(sx + a, sy + b, grey);
      plot(sx - a, sy + b, grey);
      plot(sx + a, sy - b, grey);
      plot(sx - a, sy - b, grey);
    }
    if (((sy + a) & 1) != 0) {
      plot(sx + b, sy + a, grey);
      plot(sx - b, sy + a, grey);
      plot(sx + b, sy - a, grey);
      plot(sx - b, sy - a, grey);
    }
  });
}

void PaintShop::DashedEllipse(int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1) {
  MarchOutline();
  const int32_t minx = std::min(sx0, sx1), maxx = std::max(sx0, sx1);
  const int32_t miny = std::min(sy0, sy1), maxy = std::max(sy0, sy1);
  const int32_t rx = std::max(1, (maxx - minx) >> 1), ry = std::max(1, (maxy - miny) >> 1);
  const int32_t cx = (minx + maxx) >> 1, cy = (miny + maxy) >> 1;
  uint32_t counter = 0;
  EllipseSteps(
      rx, ry,
      [&](int32_t a, int32_t b) {
        // The shade is taken before the parity test, so skipped steps count towards the dash
        // length; counter then carries on into the steeper region.
        const uint8_t grey = DashShade(counter++);
        if (((cx + a) & 1) == 0) return;
        layer->FillPixel(cx + a, cy + b, grey);
        layer->FillPixel(cx - a, cy + b, grey);
        layer->FillPixel(cx + a, cy - b, grey);
        layer->FillPixel(cx - a, cy - b, grey);
      },
      [&](int32_t b, int32_t a) {
        const uint8_t grey = DashShade(counter++);
        if (((cy + a) & 1) == 0) return;
        layer->FillPixel(cx + b, cy + a, grey);
        layer->FillPixel(cx - b, cy + a, grey);
        layer->FillPixel(cx + b, cy - a, grey);
        layer->FillPixel(cx - b, cy - a, grey);
      });
}

}  // namespace brackwind
