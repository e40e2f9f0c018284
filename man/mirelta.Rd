\name{mirelta}
\alias{mirelta}
\alias{mirelta-class}
\title{Posterior Probability of a Shift per Gene by Gibbs Sampling}
\description{
  For every gene of an expression experiment, the posterior probability
  that the gene is shifted between two groups, or in any coefficient or
  contrast of a design as limma's \code{lmFit} takes it (batches, pairs,
  several groups, covariates), and (with the
  default model) the shift's estimate, its credible interval and its local
  false sign rate: a Gibbs sampler of a spike-and-slab model of each gene's
  shift, by default on the gene's moderated \eqn{t} as limma computes it.
}
\usage{
mirelta(x, y = NULL, group = NULL, weights = NULL, assay = NULL,
        design = NULL, coef = NULL, contrast = NULL, nIter = NULL,
        burnIn = NULL, precision = NULL, prior = mireltaPrior(), start = NULL,
        model = "moderated", chains = 1, cores = NULL, cluster = NULL,
        BPPARAM = NULL, progress = interactive(), threads = NULL, rng = NULL)
}
\arguments{
  \item{x}{the measurements, genes in rows: a numeric matrix, a data frame
    of numeric columns (a first column of unique gene IDs that are not
    numbers becomes the row names; a text column elsewhere, or one that
    holds numbers stored as text, as \code{read.csv()} reads a column with
    a stray entry, is an error that names it), a matrix of another class
    (a sparse \pkg{Matrix}, a \code{DelayedMatrix}, read with
    \code{as.matrix()}), an \code{ExpressionSet} (\pkg{Biobase}; with its
    observation weights where its assayData has an element
    \code{"weights"}, as \code{lmFit} reads them), a
    \code{SummarizedExperiment} or \code{RangedSummarizedExperiment} (its
    assay \code{assay}) or limma's \code{EList} (its \code{E}, with its
    observation weights). limma's two-colour \code{RGList} and
    \code{MAList}, its \code{EListRaw} and \code{lmFit}'s \code{MArrayLM}
    are refused with what to give instead (an \code{MAList}'s log-ratios
    \code{M}; the data \code{lmFit} was given). With \code{y} given, the reference group; with
    \code{group} given, the samples of both groups. Missing values
    (\code{NA}) are kept gene by gene: a gene uses the measurements it has,
    and one left with none in a group gets \code{NA} results, with a
    warning that counts such genes (the \code{"pointwise"} and
    \code{"marginal"} models need every measurement and refuse them).
    Infinite values are refused. The row names (of \code{x}, else of
    \code{y}) name the genes; without them the genes are called
    \code{gene1}, \code{gene2}, \ldots; a missing (\code{NA}) or empty
    name becomes \code{gene} and its row number, with a warning. The
    container's gene annotation goes into the tables of \code{topGenes}.
    The models take log-scale expression: values that look like counts
    (whole numbers of 0 or more, up to beyond 100), like intensities not
    yet logged (0 or more, up to beyond 100, the top 1\% above four times
    the median) or an assay named \code{"counts"} give a warning that says
    what to do (limma's \code{voom()}, edgeR's \code{cpm(log = TRUE)},
    \code{log2()}); an edgeR \code{DGEList} is refused with the same
    advice.}
  \item{y}{the comparison group, in the forms of \code{x}; give either
    \code{y} or \code{group}. When \code{x} and \code{y} both have row
    names, the genes are matched by name (rows of \code{y} in another
    order are put in the order of \code{x}; repeated names, or different
    sets of names, are an error that says which or how many); else by
    position. Given as a factor,
    a vector or one name that is not measurements, \code{y} is taken as
    \code{group}, as in \code{lmFit(object, design)}:
    \code{mirelta(eset, "mol.biol")}. In this form the groups are called as
    the call wrote \code{x} and \code{y} (\code{mirelta(ctl, trt)}: ctl and
    trt), or \code{"x"} and \code{"y"}. A numeric matrix with one row per
    column of \code{x} (and not one per gene), or a formula, is a design,
    taken as \code{design}: \code{mirelta(eset, design)}, as
    \code{lmFit(eset, design)}.}
  \item{group}{the group of each column of \code{x}: a factor (or a vector
    turned into one, or an \code{Rle} of \pkg{S4Vectors} as a
    \code{colData} column can be) with exactly two levels, the first level the
    reference, or the name of a column of the sample annotation of
    \code{x} (\code{pData}, \code{colData}, an \code{EList}'s
    \code{targets}), or the design of two groups as \code{lmFit} takes it,
    \code{model.matrix(~group)}: an intercept and one 0/1 column, the
    samples at 1 the comparison group, which is then called after the
    column, less the factor's name that \code{model.matrix} puts in front
    (\code{trt} against \code{not trt}); another design (or a formula)
    given here is taken as \code{design}. One sample per group is refused unless the variance
    prior is given (\code{df0} and \code{s02}; \code{aSgm} and
    \code{bSgm} for the other models): without replicates it cannot be set
    from the data, and the variances rest on it alone.}
  \item{weights}{\code{NULL} (every gene weight 1) or one weight per gene,
    from \eqn{10^{-100}}{1e-100} to \eqn{10^{100}}{1e100} (beyond, the
    models' sums of squares would overflow): gene \eqn{i}'s measurement
    variances are divided by its weight. A gene whose variance (weighted)
    is more than \eqn{10^8}{1e8} times above or below the median gene's,
    a near-constant gene say, is left out of setting the variance prior,
    with a warning that names it, so that it cannot move the prior of
    every other gene.
    Per-measurement weights come with an \code{EList} (its
    \code{weights}: a matrix, or one per sample or per gene; a weight of 0
    drops its measurement) or an \code{ExpressionSet} (its assayData
    element \code{"weights"}); the \code{"pointwise"} and \code{"marginal"}
    models refuse them.}
  \item{assay}{for a \code{SummarizedExperiment}, the name or number of
    the assay to use; \code{NULL} for the first.}
  \item{design}{the design of a linear model of each gene, as limma's
    \code{lmFit} takes it: a numeric matrix, one row per column of
    \code{x} (\code{model.matrix(~ batch + group)}), or a one-sided
    formula whose variables are columns of the sample annotation of
    \code{x} (\code{pData}, \code{colData}, \code{targets}) or, failing
    that, variables where the formula was written: \code{~ batch + group},
    \code{~ patient + time}, \code{~ 0 + group}, \code{~ age + group}.
    A design that is not of full rank is refused, naming the columns that
    are combinations of the ones before. Left \code{NULL} with neither
    \code{y} nor \code{group}, an \code{EList}'s own \code{design} (as
    \code{voom(counts, design)} stores it) is the design, as
    \code{lmFit(v)} takes it, unless it is a single column (what
    \code{voom()} writes without a design). The design of two groups (an
    intercept and one 0/1 column) read at its second coefficient is the
    comparison of two groups, the same fit as \code{group} gives. See
    \sQuote{Designs}.}
  \item{coef}{the coefficients of \code{design} whose shifts are sought:
    column names or numbers, one or several. A design of an intercept and
    one other column needs neither \code{coef} nor \code{contrast}; any
    other design needs one of them.}
  \item{contrast}{instead of \code{coef}, contrasts of the design's
    coefficients: character expressions in its column names
    (\code{"trtB - trtA"}, \code{"(B + C)/2 - A"}; names that are not
    syntactic in backticks), a vector of one weight per column, or a
    contrast matrix with a row per column and a column per contrast, as
    limma's \code{makeContrasts} gives it.}
  \item{nIter}{the number of sweeps of each chain, a whole number from 1;
    or \code{NULL} (the default): the moderated model's run then stops at
    \code{precision} (see \sQuote{Run length}), the others' runs are 5000
    sweeps.}
  \item{burnIn}{the number of leading sweeps of each chain left out of the
    probabilities, a whole number from 0 to \code{nIter - 1}; \code{NULL}
    for \code{nIter \%/\% 2} with a given \code{nIter}, and 500 for a run
    that stops at its precision.}
  \item{precision}{for the moderated model without \code{nIter}: the
    largest Monte Carlo standard error of a probability at which the run
    stops, above 0 and below 0.5; \code{NULL} for 0.002. Give either
    \code{nIter} or \code{precision}, not both.}
  \item{prior}{the prior constants, from \code{\link{mireltaPrior}} or a
    list of some of them; constants left \code{NULL} are set from the data.}
  \item{start}{\code{NULL} or a list with some of \code{alfa} (effects, one
    per gene), \code{beta} (baselines, one per gene), \code{sgmAlfa} (the
    effect variance, above 0) and \code{rho} (the share parameter, strictly
    between 0 and 1). What is left out starts at the observed differences
    \code{rowMeans(y) - rowMeans(x)}, the reference means
    \code{rowMeans(x)}, the variance of the observed differences and
    \code{kRho / genes}. Only for the \code{"pointwise"} and
    \code{"marginal"} models; the moderated model starts from its shares.}
  \item{model}{the model: \code{"moderated"} (the default),
    \code{"marginal"} or \code{"pointwise"}; see Details.}
  \item{chains}{the number of independent chains, a whole number from 1.}
  \item{cores}{with \code{chains > 1}, the number of chains run at once in
    forked processes of this session (not on Windows), 1 for one after
    the other here; \code{NULL}, the default, runs several chains on the
    back-end registered with \pkg{BiocParallel} (see
    \sQuote{Chains, parallel runs and random numbers}).}
  \item{cluster}{\code{NULL} or a socket cluster from
    \code{\link[parallel]{makeCluster}} on which the chains are run, one
    job per chain. The workers load \pkg{Mirelta} from the library this
    session loaded it from, so it need not be on their library paths (on
    other hosts that library must exist at the same path).}
  \item{BPPARAM}{\code{NULL} or a \pkg{BiocParallel} param on which the
    chains are run, one job per chain: \code{SerialParam()},
    \code{MulticoreParam()}, \code{SnowParam()} (local or remote workers)
    or \code{BatchtoolsParam()} (a cluster scheduler); see
    \sQuote{Chains, parallel runs and random numbers}. Give at most one of \code{cores},
    \code{cluster} and \code{BPPARAM}.}
  \item{progress}{\code{TRUE} to show a text progress bar of the sweeps
    (a message when the chains run in parallel).}
  \item{threads}{the moderated model's threads: \code{NULL} for the option
    \code{mirelta.threads} when it is set, else every core this process may
    use (the CPUs of its affinity mask, as \command{taskset} or a
    container sets it, within its cgroup's CPU quota; at most 2 under
    \command{R CMD check}'s core limit), shared out among the chains that
    run at the same time, and never more than \env{OMP_THREAD_LIMIT} or a
    thread per four blocks of 256 genes. In a long run a chain also tries
    half of its threads and one, and keeps whichever runs its sweeps
    fastest, so that a machine busy with other work is not made busier.
    The results do not depend on it.}
  \item{rng}{the generator of the moderated model: \code{"native"} (its
    counter-based streams, the default) or \code{"R"} (R's own, on the
    calling thread); \code{NULL} for the model's default. The
    \code{"pointwise"} and \code{"marginal"} models draw from R's generator
    only.}
}
\details{
  \subsection{The moderated model (the default)}{
    Gene \eqn{i} has one variance \eqn{\sigma^2_i}{sigma_i^2} for both
    groups, divided by its gene weight and by each measurement's
    observation weight; its comparison group is shifted by an effect
    \eqn{\alpha_i}{alpha_i} that is 0 (the spike) or drawn from one of
    \eqn{K} slab components whose scales run from \code{slabMin} standard
    errors up in steps of \eqn{\sqrt 2}{sqrt(2)}. By default
    (\code{slab = "moment"}) a component is a moment prior, 0 at no shift,
    so that a shift is told from the spike by its size; \code{slab =
    "normal"} makes them normal laws. The variances follow a scaled inverse
    chi-square law fitted to the genes (a robust maximum likelihood, its
    scale following the mean level with \code{trend = TRUE}), as limma's
    empirical Bayes does. With the baseline, effect and variance integrated
    out, a gene's data enter only through its moderated \eqn{t} (limma's,
    with this prior), read against a null that sample effects
    (batches) can widen or narrow: by default (\code{nullScale =
    "mixture"}) a mixture of five \eqn{t} laws with scales from the one
    read from the central quarter of the genes' \eqn{t} (net of the shifted
    genes, kept within what one strong sample effect can reach given the
    genes' residual correlation) to the \eqn{t} law's own, their weights
    fitted to the genes beside normal slab components from 1.5 standard
    errors (so that modest shifts are not taken for a wider null); on
    independent genes that is the
    \eqn{t} law itself, as limma reads it. A central quarter more than 1.25
    times as wide as the \eqn{t} law's (with 1000 genes or more) is warned
    of whatever the setting, and so is a run with too few genes (under
    100) to read the null from, or with so many genes at \eqn{t = 0} (genes
    constant over every sample, never expressed) that the central quarter has
    no width; both read the null as the \eqn{t} law itself. See \code{\link{mireltaPrior}} for the other
    choices (\code{"bounded"}, the earlier default; \code{"empirical"};
    \code{1}, the \eqn{t} law). The chains sample each gene's component and the shares
    of the components (Dirichlet). A gene's probability is the average
    over the retained sweeps of its conditional probability of the slab,
    and \code{fit$estimates} holds exact averages too: \code{Shift} (the
    posterior mean of the shift, on the data's scale), \code{CI.L},
    \code{CI.R} (a 95\% equal-tailed credible interval; both 0 where the
    spike holds 97.5\% or more), \code{LFSR} (the local false sign rate),
    \code{MCSE} (the Monte Carlo standard error of the probability) and
    \code{LogOdds} (the log posterior odds of a shift at the chains' last
    shares, which orders the genes where probabilities round to 1). Results
    do not depend on the data's location and scale, on a common factor of
    the weights, on the threads or on the chunking.
  }
  \subsection{Designs}{
    With a \code{design}, each gene's measurements are fitted by weighted
    least squares to the design over the measurements the gene has (its
    observation weights those of an \code{EList}, its gene weight
    \code{weights}), exactly as \code{lmFit} fits them: the chosen
    coefficient or contrast, its unscaled standard deviation, the residual
    degrees of freedom and standard deviation equal those of
    \code{lmFit()} and \code{contrasts.fit()}. The chosen coefficient or
    contrast is the gene's effect, with the spike-and-slab prior; every
    other coefficient is a nuisance with a flat prior, integrated out, as
    the baseline of two groups is. The variance prior, the moderated
    \eqn{t}, the null's scale (read with the design's residuals) and the
    slab grid are then those of two groups. Pairs and blocks are fixed
    effects of the design (\code{~ patient + time}), batches known
    effects (\code{~ batch + group}); latent array factors
    (\code{mireltaPrior(factors = )}) are read for two groups only. A gene
    whose measurements cannot estimate the comparison (no measurement
    left where the design needs one) gets \code{NA} results, with one
    warning that counts such genes. A coefficient picked with \code{coef}
    has its standard error exactly, gene by gene. A contrast's standard
    error takes the correlation of the coefficients from the design, as
    limma's \code{contrasts.fit} does: exact where every gene is measured
    alike or the contrast's coefficients are uncorrelated, and otherwise
    (missing values or observation weights in a design whose coefficients
    are correlated) limma's approximation, kept so that the statistics
    are limma's; pick the contrast as a coefficient of a reparametrised
    design where it matters. Only the moderated model takes designs other
    than two groups.

    Several coefficients or contrasts give one fit each, with its own
    spike-and-slab prior and shares, run one after the other and held
    together: \code{fit$comparisons}, by name, and \code{fit$prob}, a
    genes \eqn{\times}{x} comparisons matrix. \code{\link{topGenes}},
    \code{\link{plot.mirelta}}, \code{as.data.frame}, \code{summary} and
    \code{coda::as.mcmc.list} read one of them at a time, picked with
    \code{coef =} (as \code{topTable(fit, coef = )}); \code{print},
    \code{decideTests} and \code{\link{decideGenes}} without \code{coef}
    show them all, and \code{update} continues them all.
  }
  \subsection{The marginal and pointwise models}{
    The models of the native entry \code{\link{Gibbs}}: per gene a
    baseline, two group variances and an effect that is 0 or normal with
    variance \code{sgmAlfa}, with inverse-gamma (\code{aSgm}, \code{bSgm})
    and Beta (\code{muPi}, \code{phiPi}, \code{kRho}) priors, all drawn by
    the sweep; a gene's probability is the share of retained sweeps in
    which its effect was not 0. \code{"marginal"} compares slab and spike
    by the exact likelihood ratio of the gene's comparison deviations;
    \code{"pointwise"} scores each deviation by itself, which is the
    sampler of \code{.C("Gibbs", ...)}: with one chain its probabilities
    are those of \code{Gibbs} called with the same seed, data,
    \code{fit$prior}, \code{fit$start}, \code{nIter} and \code{burnIn}.
    Neither matches the moderated model's power (the pointwise model does
    not separate shifted genes); they need every measurement, take no
    observation weights, draw from R's generator only, and stay available
    so that stored fits and scripts still run. Data far from ordinary
    magnitudes (beyond about \eqn{2^{40}}{2^40} or below
    \eqn{2^{-20}}{2^-20}) run multiplied by a power of two, \code{fit$scale}
    its exponent; the fit is given on the data's own scale.
  }
  \subsection{Chains, parallel runs and random numbers}{
    Chains are the unit of parallel work. \code{cores = n} runs \code{n}
    at a time in forked processes of this session (\code{cores = 1}: one
    after the other here); \code{cluster} takes a
    \code{\link[parallel]{makeCluster}} cluster; \code{BPPARAM} any
    \pkg{BiocParallel} param, such as a \code{BatchtoolsParam} that runs
    each chain as a job of a cluster scheduler. Several chains that name
    none of these run on the back-end registered with \pkg{BiocParallel},
    \code{\link[BiocParallel]{bpparam}()}, as Bioconductor's functions do:
    after \code{register(MulticoreParam(3))} three at a time in forked
    processes, after \code{register(SerialParam())} one after the other in
    this session; BiocParallel's own default is forked processes on Unix.
    The threads requested are shared by the chains that run at once.

    The moderated model's chains draw from counter-based streams
    (Philox4x32-10) keyed by a seed drawn from R's generator, the chain and
    the run of genes; with \code{rng = "R"}, and for the other models, from
    R's generator: one chain on the session's stream, several chains each
    on its own L'Ecuyer-CMRG stream derived from one draw of it. So
    \code{set.seed()} repeats a run exactly on any number of threads and
    whether the chains run one after the other, forked, on a cluster or on
    any \code{BPPARAM}. R's \code{"Box-Muller"} normal generator, which
    keeps a spare draw outside \code{.Random.seed}, is refused.
  }
  \subsection{Run length}{
    With \code{nIter} given every chain runs that many sweeps, the first
    \code{burnIn} of them (half, unless given) left out of the
    probabilities. Without it the moderated model's chains run until every
    probability's Monte Carlo standard error (\code{MCSE}: the spread of
    the gene's per-sweep probability over the effective number of sweeps of
    the slab share's record) is below \code{precision}, 0.002 by default.
    After a burn-in of 500 sweeps a chain retains at least 500; its error
    is read after 500 retained sweeps and then after a quarter more each
    time (625, 781, ...), and it stops at the first of these points where
    the error is below \code{precision} times \eqn{\sqrt{C}}{sqrt(C)} for
    \eqn{C} chains (so that the error of their mean is below
    \code{precision}), or at 20000 sweeps, with a warning when the
    precision was not reached by then. The points depend on the sweeps
    alone, so the run is the same on any number of threads, in any
    chunking and on any back-end, and \code{set.seed()} repeats it
    exactly. On \pkg{ALL}'s 12625 genes a run stops after 1000 sweeps.
    The \code{"pointwise"} and \code{"marginal"} models run 5000 sweeps
    unless \code{nIter} is given.
  }
  \subsection{Interrupts, progress and diagnostics}{
    Each chain runs in chunks of sweeps of a tenth of a second and at least
    16 sweeps (or of the option \code{mirelta.chunkSweeps}), its state held
    in native memory and checked there after each chunk; the option
    \code{mirelta.afterChunk}, a function, is called with the sweep index
    after each. An interrupt (Ctrl-C) ends the run after the chunk under
    way: \code{mirelta()} returns the fit so far, with a warning and
    \code{completed = FALSE}, and \code{update(fit)} finishes it with the
    result of an uninterrupted run. Workers on this host stop after their
    chunk too; a worker that dies costs its own chain only, which
    \code{update(fit)} runs again. A chain whose state becomes infinite
    stops the run with an error. The moderated model keeps a thinned
    record of its global quantities, which \code{coda::as.mcmc.list(fit)}
    hands to \pkg{coda}; \code{summary(fit)} reports the chains' potential
    scale reduction and the largest Monte Carlo error of a probability, and
    warns when the run is too short.
  }
  The detection of each model against limma's on real arrays with a known
  truth, and its cost, are measured by the package's \code{make
  bench-power} (its figures are in the sources' \file{bench/README.md}).
}
\value{
  An object of class \code{"mirelta"}, a list with
  \item{prob}{per gene (named), the posterior probability of a non-zero
    effect: the mean over the chains that retained any sweep.}
  \item{chainProb}{a genes \eqn{\times}{x} chains matrix of each chain's
    probabilities.}
  \item{estimates}{for the moderated model, a data frame in gene order
    with \code{Shift}, \code{CI.L}, \code{CI.R}, \code{LFSR}, \code{MCSE}
    and \code{LogOdds} (Details), and \code{NullProb}, the spike's
    probability (\eqn{1 - }\code{prob} to full relative precision, summed
    by the Bayesian FDR); \code{NULL} for the other models. \code{MCSE} is
    \code{NA} when a chain retained fewer than 20 sweeps, too few to
    estimate its effective size.}
  \item{chains}{per chain, for the moderated model its shares
    (\code{share}), \code{sweep}, the Rao-Blackwell sums (\code{acc},
    \code{accSq}), its record (\code{trace}, \code{thin}), the key of its
    streams (\code{key}) or R's generator state (\code{seed}); for the other
    models a list of its final state (\code{alfa},
    \code{beta}, \code{sgmAlfa}, \code{rho}), \code{sweep} (the sweeps
    done), \code{count} (per gene, the retained sweeps with a non-zero
    effect) and \code{seed} (the generator state at the end of its last
    chunk, from which \code{update()} continues it).}
  \item{genes}{the gene names.}
  \item{groups}{the level names of the two groups, reference first (when
    \code{y} is given, as the call wrote \code{x} and \code{y});
    \code{NULL} for a comparison of a design.}
  \item{data}{the measurements as the sampler sees them: \code{x} and
    \code{y} (matrices, genes in rows, without dimnames, \code{NA} where a
    measurement is missing), \code{w} (the gene weights), \code{wx},
    \code{wy} (the observation weights, matrices of the shapes of \code{x}
    and \code{y}, or \code{NULL}) and, for the moderated model,
    \code{moderated}, its set-up: the genes' moderated \code{t}, \code{D},
    the variance prior (\code{df0}, \code{s02}), the null's scale
    (\code{nullScale}), the slab grid (\code{lambda}) and the table of
    component likelihoods (\code{lik}), among others. For a comparison of
    a design, in place of \code{x}, \code{y}, \code{wx} and \code{wy}:
    \code{m} (the measurements, all samples), \code{wm} (their
    observation weights or \code{NULL}), \code{design}, \code{contrasts}
    (the comparison's column of contrast weights), \code{comparison} (its
    name) and \code{stats}, the genes' linear fits for it:
    \code{estimate}, \code{stdev} (unscaled), \code{df}, \code{sigma}
    and \code{Amean}, as \code{lmFit} names them \code{coefficients},
    \code{stdev.unscaled}, \code{df.residual}, \code{sigma} and
    \code{Amean}.}
  \item{genelist}{the gene annotation of the container, a data frame in
    gene order, or \code{NULL}.}
  \item{nIter}{the target number of sweeps of every chain; for a run that
    stops at its precision, the most it may take (20000).}
  \item{burnIn}{the burn-in.}
  \item{runLength}{for a run that stops at its precision, its rule:
    \code{precision}, each chain's own precision \code{perChain}, the
    least retained and the most sweeps (\code{minRetained},
    \code{maxSweeps}); \code{NULL} for a run of \code{nIter} sweeps. Each
    chain's state then says whether it has stopped (\code{stopped}).}
  \item{sweeps}{the sweeps done by each chain.}
  \item{prior}{the prior, of class \code{"mireltaPrior"}, with the
    constants set from the data filled in.}
  \item{start}{the start values used.}
  \item{model}{the effect model, a string.}
  \item{settings}{a list of \code{chains}, \code{cores} (as given, or
    \code{NULL}), \code{threads} (the threads asked for: as given, or the
    count of the default), \code{rng} and
    \code{backend} (where the last run's chains ran).}
  \item{scale}{the power of two the data were scaled by while the chains
    ran (0 for ordinary data and for the moderated model).}
  \item{call}{the matched call of \code{mirelta()}. Where it holds the
    value of \code{x}, \code{y}, \code{weights} or \code{start} rather than
    the expression that gave it (a call made with \code{do.call()}), that
    value stands as a name that says what it was (\code{`<matrix 200 x
    6>`}), so that the fit holds no second copy of the data.}
  \item{updates}{the calls of \code{update()} that continued the fit, in
    order; a fit given as a value (\code{do.call(update, list(fit, ...))})
    is recorded as \code{`<mirelta>`}.}
  \item{completed}{\code{TRUE} when every chain has reached \code{nIter}
    sweeps, or stopped at its precision (and so retained some);
    \code{FALSE} after an interrupt or a failed worker.}
  With several coefficients or contrasts, an object of class
  \code{"mirelta"} with \code{comparisons} (a list of such fits, one per
  comparison, by name), \code{prob} (a genes \eqn{\times}{x} comparisons
  matrix), \code{genes}, \code{genelist}, \code{model}, \code{nIter},
  \code{burnIn}, \code{settings}, \code{call}, \code{updates} and
  \code{completed} (every comparison's fit complete).
}
\seealso{
  \code{\link{topGenes}} for the ranked genes,
  \code{\link[=print.mirelta]{summary}}, \code{\link{plot.mirelta}},
  \code{\link{update.mirelta}} to continue a run,
  \code{\link{mireltaPrior}}, \code{\link{Gibbs}} for the native entry.
}
\examples{
set.seed(1)
x <- matrix(rnorm(300 * 4, 8), 300)           # reference group
y <- matrix(rnorm(300 * 4, 8), 300)           # comparison group
y[1:10, ] <- y[1:10, ] + 3                    # ten shifted genes
rownames(x) <- sprintf("g\%03d", 1:300)
fit <- mirelta(x, y, nIter = 1000, progress = FALSE)
fit
topGenes(fit, 12)

# The same with the samples in one matrix and a grouping factor, and two
# chains to compare, one after the other (cores = 1).
group <- factor(rep(c("control", "treated"), each = 4))
fit2 <- mirelta(cbind(x, y), group = group, nIter = 1000, chains = 2,
                cores = 1, progress = FALSE)
summary(fit2)

# Pairs: six patients measured before and after, a patient effect on
# both of a patient's samples; the design takes the patients out.
patients <- data.frame(patient = factor(rep(1:6, 2)),
                       time = factor(rep(c("before", "after"), each = 6),
                                     c("before", "after")))
z <- matrix(rnorm(300 * 12, 8), 300, dimnames = list(rownames(x), NULL))
z <- z + matrix(rnorm(300 * 6, 0, 2), 300)[, rep(1:6, 2)]
z[1:10, 7:12] <- z[1:10, 7:12] + 2.5
paired <- mirelta(z, model.matrix(~ patient + time, patients), coef = "timeafter",
                  nIter = 1000, progress = FALSE)
topGenes(paired, 5)

# A batch partly confounded with the groups, as a formula over the sample
# annotation of an ExpressionSet; two comparisons of the same design.
samples <- data.frame(batch = factor(rep(c("b1", "b2"), c(5, 5))),
                      group = factor(c("A", "A", "A", "B", "C", "A", "B", "B", "C", "C")),
                      row.names = sprintf("s\%02d", 1:10))
e <- matrix(rnorm(300 * 10, 8), 300, dimnames = list(rownames(x), rownames(samples)))
e[, samples$batch == "b2"] <- e[, samples$batch == "b2"] + rnorm(300)
e[1:10, samples$group == "B"] <- e[1:10, samples$group == "B"] + 3
eset <- Biobase::ExpressionSet(e, phenoData = Biobase::AnnotatedDataFrame(samples))
batched <- mirelta(eset, ~ batch + group, coef = c("groupB", "groupC"),
                   nIter = 1000, progress = FALSE)
topGenes(batched, 5, coef = "groupB")
summary(limma::decideTests(batched))

# Chains on the back-end registered with BiocParallel.
library(BiocParallel)
registry <- registered()
register(SerialParam())
fit3 <- mirelta(x, y, nIter = 1000, chains = 2, progress = FALSE)
fit3$settings$backend
for (p in rev(registry)) register(p)   # the registry as it was
}
\keyword{models}
\keyword{multivariate}
