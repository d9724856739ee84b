#include "highcomencoder.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double Eps = std::numeric_limits<double>::epsilon();
constexpr double Inf = std::numeric_limits<double>::infinity();

void ClearMemo(TGainMemo& M) {
    for (int s = 0; s < TGainMemo::Slots; ++s)
        M.Level[s] = M.Gain[s] = M.Db[s] = std::nan("");
    M.Next = 0;
}

// The rectifier's gain law at a level, through the rectifier itself.
double MemoGain(TGainMemo& M, const TControlGlr& R, double Level, double& Db) {
    for (int s = 0; s < TGainMemo::Slots; ++s) {
        if (M.Level[s] == Level) {
            Db = M.Db[s];
            return M.Gain[s];
        }
    }
    TControlGlr r = R;
    const double gain = r.GainLaw(Level);
    Db = r.LastGainDb;
    const int s = M.Next;
    M.Next = (s + 1) % TGainMemo::Slots;
    M.Level[s] = Level;
    M.Gain[s] = gain;
    M.Db[s] = Db;
    return gain;
}

// All that a step of a section changes: its inputs and outputs before the
// present one. Copying only these makes a scratch copy of a chain's filters
// half the work; the coefficients stay as they are.
void CopyHistory(const TLeadLagFilt& From, TLeadLagFilt& To) {
    To.x0 = From.x0;
    To.x1 = From.x1;
    To.y1 = From.y1;
    To.x2 = From.x2;
    To.y2 = From.y2;
}
static_assert(sizeof(TLeadLagFilt) == 11 * sizeof(double),
              "a section holds six coefficients and five values of history");

template <class TFilters> void CopyHistory(const TFilters& From, TFilters& To) {
    for (int i = 0; i < TFilters::NumSections; ++i)
        CopyHistory(From.S[i], To.S[i]);
}

// Solves one channel, sample by sample. With the chain's state fixed, every
// filter output is affine in the next input e, so each band's audio a_k(e)
// and control c_k(e) are lines. Rectifier k releases while |c_k| * LastGain
// <= 1, to a level that does not depend on e; so while every band releases,
// the decoded sample f(e) = (sum of a_k(e) / g_k) * Level is a line too and
// one division solves it. Charging makes the level, and so the gain, move
// with |c_k|: f stays continuous and smooth between the points where the
// overdrive reaches 4.5, the level its ceiling or the gain law its knee, but
// jumps where |c_k| * LastGain crosses 1, since release has already lowered
// the level that charging starts from. The solver splits the e axis at those
// crossings and looks for a bracket in the pieces, nearest the release
// solution first.
template <class TChain> class TChannelSolver {
    using TFilters = typename TChain::TFilterSet;
    static constexpr int Bands = TChain::Bands;

public:
    TChannelSolver(TChain& Chain, const TChain& Fresh, TGainMemo* Memo, double Level)
        : C(Chain), M(Memo), L(Level) {
        // Filters with cleared history give each output's weight of the input.
        Scratch = Fresh.F;
        SavedFilters = Fresh.F;
        const TBandSignals<Bands> s = Scratch.Run(L, L);
        for (int k = 0; k < Bands; ++k) {
            SlopeAudio[k] = s.Audio[k] / L;
            SlopeControl[k] = s.Control[k] / L;
            ReleaseLevel[k] = std::nan("");
        }
    }

    // The encoded sample for target X, with the chain stepped by it; Error is
    // what its decode misses X by.
    double Encode(double Target, double& Error) {
        double e;
        if (Prepare(Target) && TryRelease(e, Error))
            return e;
        return Finish(Error);
    }

    // The three steps of Encode, for a caller that runs two channels side by
    // side. First the line that holds while every band releases; false when
    // the sample cannot be solved on it.
    bool Prepare(double Target) {
        X = Target;
        Best = {0.0, Inf};
        HaveSaturated = false;
        Spoiled = !std::isfinite(X);
        if (Spoiled)
            return false;
        CopyHistory(C.F, Scratch);
        const TBandSignals<Bands> s0 = Scratch.Run(0.0, L);
        for (int k = 0; k < Bands; ++k) {
            InterceptAudio[k] = s0.Audio[k];
            InterceptControl[k] = s0.Control[k];
            TControlGlr r = C.R[k];
            r.DetectorStep(0.0);
            ReleaseLevel[k] = r.DetectorLevel;
            ReleaseGain[k] = MemoGain(M[k], C.R[k], ReleaseLevel[k], ReleaseDb[k]);
            Spoiled = Spoiled || !std::isfinite(s0.Audio[k]) || !std::isfinite(s0.Control[k]) ||
                      !std::isfinite(ReleaseGain[k]);
        }
        if (Spoiled)
            return false;
        ReleaseRoot = AffineRoot(ReleaseGain);
        Releases = std::isfinite(ReleaseRoot);
        for (int k = 0; k < Bands && Releases; ++k)
            Releases = std::fabs(Control(k, ReleaseRoot)) * C.R[k].LastGain < 1.0 - 1e-9;
        return Releases;
    }

    // Steps the chain with the release line's root at once; takes it back
    // in the rare case that rounding leaves it short of the goal.
    bool TryRelease(double& E, double& Error) {
        CopyHistory(C.F, SavedFilters);
        for (int k = 0; k < Bands; ++k)
            SavedRectifiers[k] = C.R[k];
        const double out = Commit(ReleaseRoot);
        if (std::fabs(out - X) <= Goal()) {
            E = ReleaseRoot;
            Error = out - X;
            return true;
        }
        CopyHistory(SavedFilters, C.F);
        for (int k = 0; k < Bands; ++k)
            C.R[k] = SavedRectifiers[k];
        return false;
    }

    // Any other sample: refined on the line, or solved piece by piece.
    double Finish(double& Error) {
        double e = X;
        if (!Spoiled && Releases) {
            TPoint p = Eval(ReleaseRoot);
            for (int i = 0; i < 3 && !Solved(p); ++i)
                p = Eval(p.E - p.R / (AffineSlope(ReleaseGain) * L));
            e = Solved(p) ? p.E : SolveByPieces();
        } else if (!Spoiled) {
            e = SolveByPieces();
        }
        // A non-finite target, or a state it has already spoiled, has no
        // solution: the sample goes in as it is, as the decoder would take it.
        Error = Commit(e) - X;
        return e;
    }

private:
    struct TPoint {
        double E;
        double R; // f(E) - X
    };

    // A point where band Band's rectifier switches between release and charging.
    struct TCrossing {
        double E;
        int Band;
        bool ChargedAbove; // charging for e above E
    };

    double Control(int k, double e) const { return SlopeControl[k] * e + InterceptControl[k]; }

    double AffineSlope(const double (&Gain)[Bands]) const {
        double slope = 0.0;
        for (int k = 0; k < Bands; ++k)
            slope += SlopeAudio[k] / Gain[k];
        return slope;
    }

    // Where f would meet X if every band kept the gain Gain. Only a guess
    // that the map's own value then checks, so it may multiply by
    // reciprocals: the divisions wait on nothing but the levels.
    double AffineRoot(const double (&Gain)[Bands]) const {
        double inverse[Bands];
        for (int k = 0; k < Bands; ++k)
            inverse[k] = 1.0 / Gain[k];
        double target = X / L, slope = 0.0;
        for (int k = 0; k < Bands; ++k) {
            target -= InterceptAudio[k] * inverse[k];
            slope += SlopeAudio[k] * inverse[k];
        }
        return target * (1.0 / slope);
    }

    // Where f would meet X with every band charging as hard as it can.
    double SaturatedRoot() {
        if (!HaveSaturated) {
            double gain[Bands];
            for (int k = 0; k < Bands; ++k) {
                TControlGlr r = C.R[k];
                r.DetectorStep(1e30);
                double db;
                gain[k] = GainOf(k, r.DetectorLevel, db);
            }
            Saturated = AffineRoot(gain);
            HaveSaturated = true;
        }
        return Saturated;
    }

    double Goal() const { return 0x1p-49 * std::max(1.0, std::fabs(X)); }
    bool Solved(const TPoint& p) const { return std::fabs(p.R) <= Goal(); }

    // The gain law at band k's level: this sample's release level, a level
    // met before, or else the rectifier's own law.
    double GainOf(int k, double Level, double& Db) {
        if (Level == ReleaseLevel[k]) {
            Db = ReleaseDb[k];
            return ReleaseGain[k];
        }
        return MemoGain(M[k], C.R[k], Level, Db);
    }

    // What e decodes to, from copies of the chain: the decoder's own steps.
    TPoint Eval(double e) {
        CopyHistory(C.F, Scratch);
        const TBandSignals<Bands> s = Scratch.Run(e, L);
        double gain[Bands];
        for (int k = 0; k < Bands; ++k) {
            TControlGlr r = C.R[k];
            r.DetectorStep(std::fabs(s.Control[k]));
            double db;
            gain[k] = GainOf(k, r.DetectorLevel, db);
        }
        const TPoint p{e, TFilters::Output(s, gain, L) - X};
        if (std::fabs(p.R) < std::fabs(Best.R))
            Best = p;
        return p;
    }

    // Steps the chain with e as ProcessSample would; returns the decoded sample.
    double Commit(double e) {
        const TBandSignals<Bands> s = C.F.Run(e, L);
        double gain[Bands];
        for (int k = 0; k < Bands; ++k) {
            TControlGlr& r = C.R[k];
            r.DetectorStep(std::fabs(s.Control[k]));
            double db;
            gain[k] = GainOf(k, r.DetectorLevel, db);
            r.LastGain = gain[k];
            r.LastGainDb = db;
        }
        return TFilters::Output(s, gain, L);
    }

    // Whether band k charges (ends above its release level) at e.
    bool Charges(int k, double e) {
        CopyHistory(C.F, Scratch);
        const TBandSignals<Bands> s = Scratch.Run(e, L);
        TControlGlr r = C.R[k];
        r.DetectorStep(std::fabs(s.Control[k]));
        return r.DetectorLevel != ReleaseLevel[k];
    }

    // The first point at or beyond crossing Cr in direction Dir on the side
    // it faces: the computed crossing is a few roundings off the true one.
    double Inside(const TCrossing& Cr, double Dir) {
        const int k = Cr.Band;
        const bool want = (Dir > 0) == Cr.ChargedAbove;
        const double threshold = 1.0 / C.R[k].LastGain;
        double step =
            16 * Eps * (threshold + std::fabs(InterceptControl[k])) / std::fabs(SlopeControl[k]) +
            4 * Eps * std::fabs(Cr.E) + std::numeric_limits<double>::min();
        double e = Cr.E;
        for (int i = 0; i < 64 && Charges(k, e) != want; ++i, step *= 2)
            e = Cr.E + Dir * step;
        return e;
    }

    double SolveByPieces() {
        NumCrossings = 0;
        for (int k = 0; k < Bands; ++k) {
            const TControlGlr& r = C.R[k];
            if (!(ReleaseLevel[k] < r.DetectorLevel) || SlopeControl[k] == 0.0)
                continue; // no jump: release and charging meet
            const double threshold = 1.0 / r.LastGain;
            for (const double sign : {1.0, -1.0}) {
                const double e = (sign * threshold - InterceptControl[k]) / SlopeControl[k];
                if (std::isfinite(e))
                    Crossings[NumCrossings++] = {e, k, sign * SlopeControl[k] > 0};
            }
        }
        // A handful of entries: insertion sorts, which allocate nothing.
        for (int i = 1; i < NumCrossings; ++i)
            for (int j = i; j > 0 && Crossings[j].E < Crossings[j - 1].E; --j)
                std::swap(Crossings[j], Crossings[j - 1]);

        // Pieces nearest the release solution first.
        int order[MaxPieces];
        double distance[MaxPieces];
        const int pieces = NumCrossings + 1;
        for (int j = 0; j < pieces; ++j) {
            const double lo = Lower(j), hi = Upper(j);
            distance[j] =
                ReleaseRoot < lo ? lo - ReleaseRoot : (ReleaseRoot > hi ? ReleaseRoot - hi : 0.0);
            order[j] = j;
            for (int i = j; i > 0 && distance[order[i]] < distance[order[i - 1]]; --i)
                std::swap(order[i], order[i - 1]);
        }
        for (int j = 0; j < pieces; ++j) {
            TryPiece(order[j]);
            if (Solved(Best))
                return Best.E;
        }
        if (std::fabs(Best.R) > THighComEncoder::ExactTolerance)
            Scan();
        return Best.E;
    }

    double Lower(int j) const { return j == 0 ? -Inf : Crossings[j - 1].E; }
    double Upper(int j) const { return j == NumCrossings ? Inf : Crossings[j].E; }

    // A bracket in piece j, solved when there is one. The map runs to -inf on
    // the left and +inf on the right (every band saturated, a rising line), so
    // an open end only needs a far enough point. The release line's root,
    // when it lies in the piece, is the first point: the gains move slowly,
    // so the root is seldom far from it.
    void TryPiece(int j) {
        const bool openLo = j == 0, openHi = j == NumCrossings;
        const auto lowerEnd = [&](double From) {
            return openLo ? Reach(From, -1.0) : Eval(Inside(Crossings[j - 1], 1.0));
        };
        const auto upperEnd = [&](double From) {
            return openHi ? Reach(From, 1.0) : Eval(Inside(Crossings[j], -1.0));
        };
        TPoint mid;
        bool midIsLo = false, midIsHi = false;
        if (Lower(j) < ReleaseRoot && ReleaseRoot < Upper(j)) {
            mid = Eval(ReleaseRoot);
        } else if (!openLo) {
            mid = lowerEnd(0.0);
            midIsLo = true;
        } else {
            mid = upperEnd(0.0);
            midIsHi = true;
        }
        if (Solved(mid))
            return;
        // f rises on the whole: the other sign lies that way first.
        if (mid.R < 0) {
            if (!midIsHi) {
                const TPoint hi = upperEnd(mid.E);
                if (hi.E > mid.E && hi.R >= 0)
                    return Brent(mid, hi);
            }
            if (!openLo && !midIsLo) {
                const TPoint lo = lowerEnd(mid.E);
                if (lo.E < mid.E && lo.R > 0)
                    Brent(lo, mid);
            }
        } else {
            if (!midIsLo) {
                const TPoint lo = lowerEnd(mid.E);
                if (lo.E < mid.E && lo.R <= 0)
                    return Brent(lo, mid);
            }
            if (!openHi && !midIsHi) {
                const TPoint hi = upperEnd(mid.E);
                if (hi.E > mid.E && hi.R < 0)
                    Brent(mid, hi);
            }
        }
    }

    static bool SameSign(const TPoint& a, const TPoint& b) {
        return (a.R > 0 && b.R > 0) || (a.R < 0 && b.R < 0);
    }

    // A point beyond From in direction Dir (into an open piece) where f - X
    // has the sign of Dir: the release or saturated solution, or further out.
    TPoint Reach(double From, double Dir) {
        const auto beyond = [&](const TPoint& p) { return Dir > 0 ? p.R >= 0 : p.R <= 0; };
        double reach = 0.0;
        for (const double guess : {ReleaseRoot, SaturatedRoot()}) {
            if ((guess - From) * Dir > 0) {
                const TPoint p = Eval(guess);
                if (beyond(p))
                    return p;
                reach = std::max(reach, std::fabs(guess - From));
            }
        }
        double step = std::max(reach, 1e-9 * (1.0 + std::fabs(From)));
        TPoint p{From, 0.0};
        for (int i = 0; i < 80; ++i, step *= 2) {
            p = Eval(From + Dir * step);
            if (beyond(p))
                break;
        }
        return p;
    }

    // Brent's method on a bracket [A, B] (f - X changes sign), to full
    // double precision or the goal.
    void Brent(TPoint A, TPoint B) {
        if (SameSign(A, B) || !std::isfinite(A.E) || !std::isfinite(B.E))
            return;
        double a = A.E, fa = A.R, b = B.E, fb = B.R;
        double c = a, fc = fa, d = b - a, e = d;
        for (int i = 0; i < 200; ++i) {
            if ((fb > 0 && fc > 0) || (fb < 0 && fc < 0)) {
                c = a;
                fc = fa;
                d = e = b - a;
            }
            if (std::fabs(fc) < std::fabs(fb)) {
                a = b;
                b = c;
                c = a;
                fa = fb;
                fb = fc;
                fc = fa;
            }
            const double tol = 2 * Eps * std::fabs(b) + std::numeric_limits<double>::denorm_min();
            const double m = 0.5 * (c - b);
            if (std::fabs(m) <= tol || std::fabs(fb) <= Goal())
                return;
            if (std::fabs(e) >= tol && std::fabs(fa) > std::fabs(fb)) {
                // Secant or inverse quadratic step, kept inside the bracket.
                const double s = fb / fa;
                double p, q;
                if (a == c) {
                    p = 2 * m * s;
                    q = 1 - s;
                } else {
                    const double qa = fa / fc, r = fb / fc;
                    p = s * (2 * m * qa * (qa - r) - (b - a) * (r - 1));
                    q = (qa - 1) * (r - 1) * (s - 1);
                }
                if (p > 0)
                    q = -q;
                else
                    p = -p;
                if (2 * p < std::min(3 * m * q - std::fabs(tol * q), std::fabs(e * q))) {
                    e = d;
                    d = p / q;
                } else {
                    d = m;
                    e = d;
                }
            } else {
                d = m;
                e = d;
            }
            a = b;
            fa = fb;
            b += std::fabs(d) > tol ? d : (m > 0 ? tol : -tol);
            fb = Eval(b).R;
        }
    }

    // No piece's ends bracket X: where a band's gain moves fast enough the map
    // can turn back inside a piece. Sample every piece, solve any bracket
    // that turns up, and close in on the nearest value otherwise.
    void Scan() {
        double lo = ReleaseRoot, hi = ReleaseRoot;
        const auto widen = [&](double e) {
            if (std::isfinite(e)) {
                lo = std::min(lo, e);
                hi = std::max(hi, e);
            }
        };
        widen(SaturatedRoot());
        for (int k = 0; k < Bands; ++k) {
            // Beyond an overdrive of 4.5 on both sides every band has a fixed gain.
            const double full = 4.5 / C.R[k].LastGain;
            widen((full - InterceptControl[k]) / SlopeControl[k]);
            widen((-full - InterceptControl[k]) / SlopeControl[k]);
        }
        for (int j = 0; j < NumCrossings; ++j)
            widen(Crossings[j].E);
        const double pad = 0.25 * (hi - lo) + 1e-9 * (1.0 + std::fabs(lo) + std::fabs(hi));
        lo -= pad;
        hi += pad;

        constexpr int N = 48;
        for (int j = 0; j <= NumCrossings; ++j) {
            const double a = j == 0 ? lo : Inside(Crossings[j - 1], 1.0);
            const double b = j == NumCrossings ? hi : Inside(Crossings[j], -1.0);
            if (!(a < b))
                continue;
            TPoint prev2{}, prev = Eval(a);
            for (int i = 1; i < N; ++i) {
                const TPoint p = Eval(i == N - 1 ? b : a + (b - a) * i / (N - 1));
                if (!SameSign(prev, p)) {
                    Brent(prev, p);
                    if (Solved(Best))
                        return;
                }
                if (i >= 2 && std::fabs(prev.R) < std::fabs(prev2.R) &&
                    std::fabs(prev.R) < std::fabs(p.R))
                    ClosestBetween(prev2.E, p.E);
                prev2 = prev;
                prev = p;
            }
        }
    }

    // Golden-section search for the smallest |f - X| between A and B.
    void ClosestBetween(double A, double B) {
        constexpr double g = 0.6180339887498949;
        double x1 = B - g * (B - A), x2 = A + g * (B - A);
        double f1 = std::fabs(Eval(x1).R), f2 = std::fabs(Eval(x2).R);
        for (int i = 0; i < 60 && A < x1 && x2 < B; ++i) {
            if (f1 < f2) {
                B = x2;
                x2 = x1;
                f2 = f1;
                x1 = B - g * (B - A);
                f1 = std::fabs(Eval(x1).R);
            } else {
                A = x1;
                x1 = x2;
                f1 = f2;
                x2 = A + g * (B - A);
                f2 = std::fabs(Eval(x2).R);
            }
        }
    }

    static constexpr int MaxPieces = 2 * Bands + 1;

    TChain& C;
    TGainMemo* M;
    const double L;
    TFilters Scratch;      // the chain's coefficients, for trial steps
    TFilters SavedFilters; // the history before a step that may be taken back
    TControlGlr SavedRectifiers[Bands];
    double SlopeAudio[Bands];
    double SlopeControl[Bands];

    // The current sample.
    double X = 0.0;
    double InterceptAudio[Bands];
    double InterceptControl[Bands];
    double ReleaseLevel[Bands];
    double ReleaseGain[Bands];
    double ReleaseDb[Bands];
    double ReleaseRoot = 0.0;
    bool Spoiled = false;  // no solution: the target or the state is not finite
    bool Releases = false; // the release line's root keeps every band releasing
    double Saturated = 0.0;
    bool HaveSaturated = false;
    TCrossing Crossings[2 * Bands];
    int NumCrossings = 0;
    TPoint Best{0.0, Inf};
};

} // namespace

THighComEncoder::THighComEncoder() {
    SetLevel(-10.0);
    for (auto& channel : FMemo)
        for (auto& m : channel)
            ClearMemo(m);
}

void THighComEncoder::Configure(int32_t SampleRate, int32_t Channels, int32_t Mode) {
    FModel.Configure(SampleRate, Channels, Mode);
    for (int ch = 0; ch < 2; ++ch) {
        FSingle[ch] = ChainOf<TSingleBandChain>(FModel, ch);
        FTwo[ch] = ChainOf<TTwoBandChain>(FModel, ch);
        for (auto& m : FMemo[ch])
            ClearMemo(m);
    }
    FJumpSamples = 0;
    FLargestJumpError = 0.0;
}

void THighComEncoder::SetLevel(double Db) {
    SetChannelLevels(Db, Db);
}

void THighComEncoder::SetChannelLevels(double LeftDb, double RightDb) {
    // The decoder's own factors, bit for bit.
    FModel.SetChannelLevels(LeftDb, RightDb);
    FLevel = FModel.Level();
    FLevelRight = FModel.LevelRight();
}

// The channels share nothing, so they go sample by sample side by side: each
// sample's solve waits on the one before it, and the other channel's fills
// the gaps.
template <class TChain>
void THighComEncoder::EncodeChannels(TChain (&Chains)[2], const double* InLeft,
                                     const double* InRight, double* OutLeft, double* OutRight,
                                     uint32_t Count, bool Stereo) {
    const TChain freshLeft = ChainOf<TChain>(FModel, 0);
    const TChain freshRight = ChainOf<TChain>(FModel, 1);
    TChannelSolver<TChain> left(Chains[0], freshLeft, FMemo[0], FLevel);
    TChannelSolver<TChain> right(Chains[1], freshRight, FMemo[1], FLevelRight);
    const auto count = [&](double Error) {
        if (std::fabs(Error) > ExactTolerance) {
            ++FJumpSamples;
            FLargestJumpError = std::max(FLargestJumpError, std::fabs(Error));
        }
    };
    double errorLeft, errorRight;
    if (Stereo) {
        for (uint32_t i = 0; i < Count; ++i) {
            const bool lineLeft = left.Prepare(InLeft[i]);
            const bool lineRight = right.Prepare(InRight[i]);
            if (!(lineLeft && left.TryRelease(OutLeft[i], errorLeft)))
                OutLeft[i] = left.Finish(errorLeft);
            if (!(lineRight && right.TryRelease(OutRight[i], errorRight)))
                OutRight[i] = right.Finish(errorRight);
            count(errorLeft);
            count(errorRight);
        }
    } else {
        for (uint32_t i = 0; i < Count; ++i) {
            OutLeft[i] = left.Encode(InLeft[i], errorLeft);
            count(errorLeft);
        }
    }
}

uint32_t THighComEncoder::Process(const double* InLeft, const double* InRight, double* OutLeft,
                                  double* OutRight, uint32_t Count) {
    if (SampleRate() == 0 || Channels() == 0 || Count == 0 || !InLeft || !OutLeft)
        return 0;
    const bool stereo = Channels() == 2 && InRight && OutRight;
    switch (Mode()) {
    case 0:
    case 1:
        EncodeChannels(FSingle, InLeft, InRight, OutLeft, OutRight, Count, stereo);
        break;
    case 2:
        EncodeChannels(FTwo, InLeft, InRight, OutLeft, OutRight, Count, stereo);
        break;
    default:
        // The decoder copies these modes through; so does its inverse.
        return FModel.Process(InLeft, InRight, OutLeft, OutRight, Count);
    }
    return Count;
}

namespace {

// The member of the chains that stands for the engine's section or
// rectifier Index, or null when the mode does not use it.
template <class TChain> const TLeadLagFilt* FindSection(const TChain (&Chains)[2], int Index) {
    using F = typename TChain::TFilterSet;
    for (int ch = 0; ch < 2; ++ch)
        for (int s = 0; s < F::NumSections; ++s)
            if (F::SectionIndex[ch][s] == Index)
                return &Chains[ch].F.S[s];
    return nullptr;
}

template <class TChain> const TControlGlr* FindRectifier(const TChain (&Chains)[2], int Index) {
    using F = typename TChain::TFilterSet;
    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < TChain::Bands; ++k)
            if (F::RectifierIndex[ch][k] == Index)
                return &Chains[ch].R[k];
    return nullptr;
}

} // namespace

TLeadLagFilt THighComEncoder::Section(int i) const {
    const TLeadLagFilt* s = nullptr;
    if (Mode() == 0 || Mode() == 1)
        s = FindSection(FSingle, i);
    else if (Mode() == 2)
        s = FindSection(FTwo, i);
    return s ? *s : FModel.Section(i);
}

TControlGlr THighComEncoder::Rectifier(int i) const {
    const TControlGlr* r = nullptr;
    if (Mode() == 0 || Mode() == 1)
        r = FindRectifier(FSingle, i);
    else if (Mode() == 2)
        r = FindRectifier(FTwo, i);
    return r ? *r : FModel.Rectifier(i);
}
