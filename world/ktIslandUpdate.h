#pragma once

#include "core/ktMemoryAllocator.h"
#include "world/ktGrowBuffer.h"
#include "world/ktIsland.h"
#include "world/ktJacobianRow.h"
#include "world/ktParallelSolver.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

class ktBody;
class ktBodyGraph;
class ktWorld;

/// The dynamics pass: splits the awake bodies into islands, puts resting islands to sleep, and
/// solves and integrates each island as a job on the world's worker pool.
class ktIslandUpdate
{
public:
    /// Residual tolerance of the solvers and the acceleration below which a body's counts as zero.
    static constexpr float kTolerance = 0.05f;
    /// Soft term of every row: diagonal x this x the row's softness weight.
    static constexpr float kRegulariserFactor = 0.001f;
    /// The single-joint solver is exact: it searches to this share of the tolerance, and its forces
    /// are applied with a zero threshold this much smaller.
    static constexpr float kSingleJointThresholdFactor = 0.001f;
    static constexpr int kSubsteps = 4;
    /// Gauss-Seidel passes per sub-step of the iterative solvers: twice the solver model + 3 (a
    /// model of 0 counts as 1), at most kMaxPasses. A pass carries a change one joint further, and
    /// model + 3 passes left an impact in a large island far from converged: uneven support forces
    /// set the bodies spinning and sliding. A converged island still leaves after one pass.
    static constexpr int kMaxPasses = 64;
    static int IterativePassCount(int solverModel) { return std::min(2 * (std::max(solverModel, 1) + 3), kMaxPasses); }
    /// Rows before the row base whose force is always 1: the bound row of rows without one.
    static constexpr int kStaticRows = 4;
    /// Below this a row's diagonal has no direction to push along: the row is dropped.
    static constexpr float kMinDiagonal = 1.0e-16f;
    /// Continuous islands: at most this many sub-steps, the last one taking all the time left; a
    /// sub-step takes the rest at once when no more than kContinuousRestFraction of the step
    /// remains, and an impact within kZeroStepFraction of the step is resolved at once by an
    /// impulse solve (a sub-step of length 0).
    static constexpr int kMaxContinuousSubsteps = 8;
    static constexpr float kContinuousRestFraction = 0.05f;
    static constexpr float kZeroStepFraction = 0.1f;
    // The conjugate-gradient solvers' limits (single joint and exact): a search direction component
    // this small is never stopped by a bound, a step this short counts as none, a force this close
    // to a bound with the residual pushing outward is held there, and the divisions' floors.
    static constexpr float kDirectionThreshold = 1.0e-16f;
    static constexpr float kSmallestStep = 1.0e-8f;
    static constexpr float kBoundCloseness = 1.0e-5f;
    static constexpr float kMinCurvature = 1.0e-16f;
    static constexpr float kMinPreviousRz = 1.0e-17f;
    /// At most this many block Gauss-Seidel passes before the exact solver's global solve.
    static constexpr int kExactBlockPasses = 4;
    /// Rounds of the exact solver's global search, each checked against the true residuals.
    static constexpr int kExactSearchRounds = 8;

    /// The pass's lists come from the allocator; the world is read for its settings, stamps,
    /// sleep table, clock and worker pool.
    ktIslandUpdate(ktWorld* world, ktMemoryAllocator* allocator);
    ktIslandUpdate(const ktIslandUpdate&) = delete;
    ktIslandUpdate& operator=(const ktIslandUpdate&) = delete;

    /// The pass over the graph's awake dynamic bodies. False when the pass's lists could not grow:
    /// the islands found until then are solved, the rest wait for the next pass.
    bool Update(ktBodyGraph& graph, float timestep);

    void SetIslandUpdateEvent(ktIslandUpdateEvent event) { mIslandEvent = event; }
    ktIslandUpdateEvent GetIslandUpdateEvent() const { return mIslandEvent; }

    int GetIslandCount() const { return mIslandCount; }
    const ktIsland& GetIsland(int index) const { return mIslands.As<ktIsland>()[index]; }
    ktBody* GetIslandBody(const ktIsland& island, int position) const { return mBodies.As<ktBody*>()[island.mFirstBody + position]; }
    const ktIslandJoint& GetIslandJoint(const ktIsland& island, int index) const { return mJoints.As<ktIslandJoint>()[island.mFirstJoint + index]; }

    // ---- one island ------------------------------------------------------------------------------
    // Every operation comes as a scalar form and a SIMD form side by side (the SIMD one with the
    // Simd suffix); both run one body written once as a template on Simd (the private ...Form),
    // which differs only in each device's arithmetic. The time step comes before the thread index.

    void StepIsland(ktIsland& island, float timestep, int threadIndex);
    void StepIslandSimd(ktIsland& island, float timestep, int threadIndex);
    /// Prepares the bodies, claims the island's row block, builds and completes its rows; returns
    /// the first row. At a zero step the rows start without warm start or external forces.
    int BuildIslandRows(ktIsland& island, float timestep, int threadIndex);
    int BuildIslandRowsSimd(ktIsland& island, float timestep, int threadIndex);
    /// Chooses the solver by the island's joints and the world's solver model, and runs it.
    void SolveIslandForces(ktIsland& island, int firstRow, float tolerance, float timestep, int threadIndex);
    void SolveIslandForcesSimd(ktIsland& island, int firstRow, float tolerance, float timestep, int threadIndex);
    /// Stores the row forces, applies them with the external ones, integrates the velocities and
    /// runs the feedback callbacks; accelerations below the threshold are taken as zero.
    void ApplyRowForces(ktIsland& island, int firstRow, float zeroThreshold, float timestep, int threadIndex);
    void ApplyRowForcesSimd(ktIsland& island, int firstRow, float zeroThreshold, float timestep, int threadIndex);
    /// Projected Gauss-Seidel in four sub-steps; integrates the velocities itself.
    void SolveIterative(ktIsland& island, int firstRow, float tolerance, float timestep, int threadIndex);
    void SolveIterativeSimd(ktIsland& island, int firstRow, float tolerance, float timestep, int threadIndex);
    /// The iterative solver's sweep order over an island's joints (their sweep fields): independent
    /// joints side by side, in levels of at most kMaxSweepLevel joints of which no two share a
    /// dynamic body, each body meeting its joints in list order, so the sweep's forces are those of
    /// the list order. A level is one run, or two of about half its joints each, the first marked
    /// as paired with the next. Writes the working sweep level of the joints' dynamic bodies.
    static void FindSweepOrder(ktIslandJoint* joints, int jointCount, ktBody* const* bodies);
    /// The joints of a run share one block of lane rows, one per SSE lane.
    static constexpr int kMaxSweepRun = 4;
    /// A level's two runs are relaxed at once, two chains of rows that each wait on the records
    /// the row before left, so that each hides the other's latency.
    static constexpr int kMaxSweepLevel = 2 * kMaxSweepRun;
    /// The sweep's rows in lanes (ktJacobianLaneRow): each run of the sweep order of two or more
    /// joints is a block of as many lane rows as its joints' most rows, the blocks one after the
    /// other in sweep order; each lane row's four target accelerations are in targets at the same
    /// index. A joint alone in its run keeps its rows.
    struct SweepLanes
    {
        ktJacobianLaneRow* mRows;
        float (*mTargets)[4];
        /// Per joint in list order: its first lane row x 4 + its lane, -1 for a joint without lanes.
        int32_t* mJointLanes;
        /// One per block, in the blocks' order; without them every run is relaxed on its rows.
        ktLaneBlock* mBlocks = nullptr;
    };
    /// The lane rows the sweep order of the joints takes, no more than their rows; the blocks
    /// they form go to outBlocks.
    static int CountSweepLanes(const ktIslandJoint* joints, int jointCount, int* outBlocks = nullptr);
    /// Makes every joint a run of its own (same order), which sweeps without lanes.
    static void SplitSweepRuns(ktIslandJoint* joints, int jointCount);
    /// Room for the lane rows, their targets and blocks of one island's solve, taken from the
    /// step's lane pool by whichever thread solves it; null when the pool, sized by the furthest
    /// the last step's claims reached, has no more room.
    ktJacobianLaneRow* ClaimLanes(int laneCount, int blockCount);
    /// Gives a solve's lanes back when no later claim lies above them, so that islands solved one
    /// after another on a thread use the same room.
    void ReleaseLanes(void* claim, size_t bytes);
    static size_t LaneBytes(int laneCount, int blockCount);
    /// Copies what the sweep reads of the rows into the lanes, with the inverse masses of the
    /// bodies at the joints' indices; without the bodies every run is relaxed on its rows.
    static void FillSweepLanes(const ktIslandJoint* joints, int jointCount, const ktJacobianRow* rows, const SweepLanes& lanes,
                               ktBody* const* bodies = nullptr);
    /// One Gauss-Seidel pass over the lanes and the rows of the joints without lanes: the forces
    /// and records of the row by row pass in list order, on the device's arithmetic. Returns the
    /// largest residual.
    template <bool Simd>
    static float RelaxSweepLanes(const ktIslandJoint* joints, int jointCount, ktJacobianRow* rows, const SweepLanes& lanes,
                                 ktIslandBodyForce* forces);
    /// Before a later sub-step: each of the joint's push-only rows (a contact's normal rows) may
    /// take back what it pushed in the step's earlier sub-steps, so its lower bound drops by its
    /// force. laneRows are the joint's first lane row and lane its lane in them; null when it is
    /// relaxed in its rows.
    static void LowerPushOnlyBounds(const ktIslandJoint& joint, ktJacobianRow* rows, ktJacobianLaneRow* laneRows, int lane);
    /// After the sub-steps: the push-only rows' forces, which may end below 0, are raised to 0.
    static void ClampPushOnlyForces(const ktIslandJoint* joints, int jointCount, ktJacobianRow* rows);
    /// The lanes' forces back into the rows.
    static void StoreSweepForces(const ktIslandJoint* joints, int jointCount, ktJacobianRow* rows, const SweepLanes& lanes);
    /// A bounded, preconditioned conjugate gradient with an active set over the island's one joint;
    /// only the rows' forces are written.
    void SolveSingleJoint(ktIsland& island, int firstRow, float tolerance, float timestep, int threadIndex);
    void SolveSingleJointSimd(ktIsland& island, int firstRow, float tolerance, float timestep, int threadIndex);
    /// Block Gauss-Seidel over the joints, then an active-set preconditioned conjugate gradient over
    /// all the island's rows at once; ends by applying the forces. The two forms differ only there.
    void SolveExact(ktIsland& island, int firstRow, float tolerance, float timestep, int threadIndex);
    void SolveExactSimd(ktIsland& island, int firstRow, float tolerance, float timestep, int threadIndex);
    /// Solves one joint's rows with the island's other forces held, from the residuals in the rows'
    /// residual fields; outDelta (kMaxRows floats) receives each row's change of force. Returns the
    /// joint's largest residual before the solve. Scalar on both devices.
    float SolveJointBlock(const ktIsland& island, int firstRow, int jointIndex, float* outDelta, float tolerance);
    /// Builds the rows of the island's joints whose world-attached bit equals 1 - pass, from the
    /// start row; returns the next free row. Given the island's bodies, it also completes each
    /// joint's rows on the device's form (CompleteJointRows) right after building them, while they
    /// are still in the cache.
    int BuildIslandJointRows(ktIsland& island, int pass, int islandFirstRow, int startRow, float timestep, int threadIndex,
                             ktBody* const* completeBodies = nullptr, bool simd = false);
    /// Moves the bodies by their velocities, damps resting ones, commits the transforms and runs the sleep rules.
    void IntegrateIsland(ktIsland& island, float tolerance, float timestep, int threadIndex, bool commit);
    /// IntegrateIsland in parts, so one large island can be spread over several threads: the
    /// island's rest damping, one body's move (static bodies are skipped), and the sleep rules
    /// over what all its bodies' moves found, once every body has moved and committed.
    ktIslandRest GetIslandRest(const ktIsland& island) const;
    /// The same from what the island walks read of the bodies, where that is still what the
    /// bodies hold: no body is read.
    ktIslandRest GetWalkedIslandRest(const ktIsland& island) const;
    ktIslandMotion IntegrateBody(ktBody* body, float damping, float timestep) const;
    void ApplySleepRules(ktIsland& island, const ktIslandRest& rest, const ktIslandMotion& motion, float timestep);

    /// Room for r rows behind the four static rows, a sweep lane entry for each of the pass's
    /// joints and b internal force records; false when out of memory.
    bool ReserveSolverMemory(int rowCount, int bodyCount);
    /// The row at a position relative to the row base; -1 to -4 are the static rows.
    ktJacobianRow* GetRowBase() const { return mRowBase; }

private:
    friend class ktParallelSolver;
    struct SolveJob;
    static void SolveIslandsJob(void* job, int threadIndex);
    /// The island jobs over [first island, first island + island count), one per pool thread;
    /// with collect each job runs an island's second walk before it solves it.
    void SolveIslands(int firstIsland, int islandCount, float timestep, bool collect);
    // The island walks run over a copy of the awake part of the graph that the workers gather:
    // each dynamic body's flags, mass and island links in compact lists, so the walks, which
    // must run in order on one thread to find the same islands on any worker count, read no
    // body or constraint of their own. The workers then write the walks' results back.
    struct WalkBody;
    struct WalkEdge;
    struct WalkJob;
    struct IslandLinks;
    /// The dynamic bodies in walk order (from the last row backwards), taken again from the
    /// graph when its row order changed.
    void TakeWalkOrder(ktBodyGraph& graph);
    /// The gathered copy of the walk's bodies and links; false when the lists could not grow.
    bool GatherWalk(ktBodyGraph& graph);
    static void WalkWaveJob(void* job, int threadIndex);
    /// Gathers a walk body's links from the first gathered link, with room for all its graph
    /// edges below the links' capacity; returns the room it took.
    int GatherWalkLinks(int walkIndex, int first);
    /// The first walk from a seed (a walk index): rest test, sleep, the host's veto; appends the
    /// island's record, whose counts, rows and flags it finds, and queues the second walk's roots.
    void BuildIsland(int seed);
    /// The second walk of an island from its queued roots: its body and joint lists in their
    /// final order. Islands place theirs in parts of the lists of their own, so the island jobs
    /// can run the second walks side by side.
    void CollectIsland(const ktIsland& island);
    /// Asks for the gathered links of a walk body ahead of their use.
    void PrefetchWalkEdges(int walkIndex) const;
    /// A walk body's link as an entry of the island joint list, which GatherWalk made room for.
    static ktIslandJoint MakeWalkJoint(const WalkEdge& edge, int walkIndex);
    ktIslandBodyForce* GetBodyForces(const ktIsland& island) const { return mBodyForces.As<ktIslandBodyForce>() + island.mFirstBody; }
    ktIslandJoint* GetJoints(const ktIsland& island) const { return mJoints.As<ktIslandJoint>() + island.mFirstJoint; }
    ktBody** GetBodies(const ktIsland& island) const { return mBodies.As<ktBody*>() + island.mFirstBody; }
    /// Clears the records and adds each joint's J^T f from the rows' forces, storing the forces at
    /// their outputs when asked.
    template <bool Simd>
    void GatherRowForces(const ktIsland& island, const ktJacobianRow* rows, bool storeForces, bool& outFeedback) const;
    void RunFeedbackCallbacks(const ktIsland& island, float timestep, int threadIndex) const;
    /// With parallel solving on, moves the islands the pool takes to the end of the island list
    /// and returns the first of them; the others keep the ordinary island jobs.
    int PartitionPooledIslands();
    /// ReleaseLanes by the claim's place in the lane pool.
    void ReleaseLaneRange(size_t offset, size_t bytes);

    // Steps of the solvers shared with the parallel solver (ktIslandSolver.cpp, ktIterativeSolver.cpp).
    /// Scaled jacobians, free acceleration, warm start (times d) and inverse diagonal of a joint's built rows.
    template <bool Simd>
    static void CompleteJointRows(const ktIslandJoint& joint, ktJacobianRow* rows, ktBody* const* bodies, float d);
    /// One sub-step's velocity change from a body's constraint record and its external forces.
    template <bool Simd>
    static void IntegrateSubstepForm(ktBody* body, const ktIslandBodyForce& record, float h);
    /// The step's accelerations from the velocity change, the net force and torque, and the accumulators.
    template <bool Simd>
    static void SetFinalAccelerationsForm(ktBody* body, const ktIslandBodyForce& record, float invStep, float tolerance2);

    // The bodies both devices' forms share (ktIslandSolver.cpp, ktIterativeSolver.cpp, ktSingleJointSolver.cpp,
    // ktExactSolver.cpp).
    template <bool Simd>
    void StepIslandForm(ktIsland& island, float timestep, int threadIndex);
    // The continuous-collision path of the island step and its helpers (ktContinuousIsland.cpp).
    template <bool Simd>
    void StepContinuousIslandForm(ktIsland& island, float timestep, int threadIndex);
    /// Spreads what the last sub-step's solve left, forces and accelerations, over the step by its share of it.
    void SpreadLastSubstep(const ktIsland& island, float share);
    /// Gives the island's joints their reserved rows again and caps its contacts, in list order,
    /// so that all their rows stay inside the island's row block.
    void ReserveSubstepRows(const ktIsland& island);
    /// Makes every contact of the island again for the time that remains.
    void RegenerateContacts(const ktIsland& island, float timestep, float remaining, int threadIndex);
    template <bool Simd>
    int BuildIslandRowsForm(ktIsland& island, float timestep, int threadIndex);
    template <bool Simd>
    void SolveIslandForcesForm(ktIsland& island, int firstRow, float tolerance, float timestep, int threadIndex);
    template <bool Simd>
    void ApplyRowForcesForm(ktIsland& island, int firstRow, float zeroThreshold, float timestep, int threadIndex);
    template <bool Simd>
    void SolveIterativeForm(ktIsland& island, int firstRow, float tolerance, float timestep, int threadIndex);
    template <bool Simd>
    void SolveSingleJointForm(ktIsland& island, int firstRow, float tolerance);
    /// The exact solver up to its force application (ktExactSolver.cpp).
    void SolveExactRows(ktIsland& island, int firstRow, float tolerance);

    ktWorld* mWorld;
    ktBodyGraph* mGraph = nullptr;
    ktIslandUpdateEvent mIslandEvent = nullptr;
    int mIslandCount = 0;
    int mBodyTotal = 0;
    int mJointTotal = 0;
    uint32_t mIslandStamp = 0;
    std::atomic<int> mRowCounter{0};
    ktJacobianRow* mRowBase = nullptr;

    ktGrowBuffer mIslands{4096};
    ktGrowBuffer mBodies{4096};
    ktGrowBuffer mJoints{4096};
    ktGrowBuffer mBodyForces{16384};
    ktGrowBuffer mRows{32768};
    /// The iterative solves' lane rows: each island's solve claims its share as it starts (the
    /// place in the pool follows the threads' timing, which no result depends on) and gives it
    /// back as it ends when no later claim lies above it; the pool is grown between steps to the
    /// furthest the last step's claims reached, so a warm step allocates nothing.
    ktGrowBuffer mLanes{32768};
    std::atomic<size_t> mLaneClaimed{0};
    std::atomic<size_t> mLaneDemand{0};
    ktGrowBuffer mJointLanes{4096};
    /// The walks' queue and the first walk's bodies touching a static body, as walk indices.
    ktGrowBuffer mQueue{4096};
    ktGrowBuffer mStaticTouching{4096};
    /// The walk order and the graph version it was taken at, the gathered bodies and links, and
    /// each walk body's marks and island index in this pass. The bodies themselves get their
    /// island indices from the threads that solve them.
    ktGrowBuffer mWalkOrder{4096};
    uint32_t mWalkVersion = 0;
    bool mWalkTaken = false;
    int mWalkCount = 0;
    /// The end of the gathered links and their capacity: the walks gather the links of the
    /// sleeping bodies they wake behind the wave's.
    int mWalkEdgeEnd = 0;
    int mWalkEdgeCapacity = 0;
    ktGrowBuffer mWalkBodies{4096};
    ktGrowBuffer mWalkEdges{4096};
    ktGrowBuffer mWalkMarks{4096};
    ktGrowBuffer mWalkIslandIndices{4096};
    /// The second walks' queues, each island's at its first body's place, starting with its
    /// roots, and what each island's first walk left for its second, at the same place.
    struct CollectCounts
    {
        int32_t mRootCount;
        int32_t mStaticJoints;
        /// 1 when every body of the island allowed auto-sleep as the pass began.
        int32_t mAutoSleep;
    };
    ktGrowBuffer mCollectQueue{4096};
    ktGrowBuffer mCollectCounts{4096};
    /// Set by a gather that met a walk body gone static or a dynamic neighbour outside the walk.
    std::atomic<bool> mWalkStale{false};
    ktParallelSolver mParallelSolver;
};
