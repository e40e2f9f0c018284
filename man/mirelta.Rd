\name{mirelta}
\alias{mirelta}
\alias{mirelta-class}
\title{Posterior Probability of a Shift per Gene by Gibbs Sampling}
\description{
  Runs a Gibbs sampler for a per-gene two-group model of expression
  measurements with a spike-and-slab prior on each gene's effect, and
  returns, for every gene, the posterior probability that its effect (the
  shift of the comparison group against the reference group) is not zero.
}
\usage{
mirelta(x, y = NULL, group = NULL, weights = NULL, assay = NULL, nIter = NULL,
        burnIn = NULL, precision = NULL, prior = mireltaPrior(), start = NULL,
        model = "moderated", chains = 1, cores = 1, cluster = NULL,
        BPPARAM = NULL, progress = interactive(), threads = NULL, rng = NULL)
}
\arguments{
  \item{x}{the measurements, genes in rows: a numeric matrix, a data frame
    of numeric columns (a first column of unique gene IDs that are not
    numbers becomes the row names; a text column elsewhere, or one that
    holds numbers stored as text, as \code{read.csv()} reads a column with
    a stray entry, is an error that names it), an \code{ExpressionSet} (\pkg{Biobase}), a
    \code{SummarizedExperiment} or \code{RangedSummarizedExperiment} (its
    assay \code{assay}) or limma's \code{EList} (its \code{E}, with its
    observation weights). With \code{y} given, the reference group; with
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
    column of \code{x} (and not one per gene) is a design, taken as
    \code{group}: \code{mirelta(eset, design)}.}
  \item{group}{the group of each column of \code{x}: a factor (or a vector
    turned into one) with exactly two levels, the first level the
    reference, or the name of a column of the sample annotation of
    \code{x} (\code{pData}, \code{colData}, an \code{EList}'s
    \code{targets}), or the design of two groups as \code{lmFit} takes it,
    \code{model.matrix(~group)}: an intercept and one 0/1 column, the
    samples at 1 the comparison group, which is then called after the
    column, less the factor's name that \code{model.matrix} puts in front
    (\code{trt} against \code{not trt}); other designs are
    refused. One sample per group is refused unless the variance
    prior (\code{aSgm} and \code{bSgm}) is given: without replicates it
    cannot be set from the data, and the variances rest on it alone.}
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
    drops its measurement); the \code{"pointwise"} and \code{"marginal"}
    models refuse them.}
  \item{assay}{for a \code{SummarizedExperiment}, the name or number of
    the assay to use; \code{NULL} for the first.}
  \item{nIter}{the number of sweeps of each chain, a whole number from 1;
    or \code{NULL} (the default): with the moderated model the run then
    stops at \code{precision} (see \sQuote{Run length}), with the others it
    is 5000 sweeps.}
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
    forked processes (not on Windows); a shortcut for
    \code{BPPARAM = MulticoreParam(cores)}.}
  \item{cluster}{\code{NULL} or a socket cluster from
    \code{\link[parallel]{makeCluster}} on which the chains are run, one
    job per chain. The workers load \pkg{Mirelta} from the library this
    session loaded it from, so it need not be on their library paths (on
    other hosts that library must exist at the same path).}
  \item{BPPARAM}{\code{NULL} or a \pkg{BiocParallel} param on which the
    chains are run, one job per chain: \code{SerialParam()},
    \code{MulticoreParam()}, \code{SnowParam()} (local or remote workers)
    or \code{BatchtoolsParam()} (a cluster scheduler); see
    \sQuote{Chains in parallel}. Give either \code{cluster} or
    \code{BPPARAM}.}
  \item{progress}{\code{TRUE} to show a text progress bar of the sweeps
    (a message when the chains run in parallel).}
  \item{threads}{the moderated model's threads per chain: \code{NULL} for
    the option \code{mirelta.threads} when it is set, else every core of the
    machine (2 under \command{R CMD check}'s core limit), shared out among
    the chains that run at the same time, and never more than
    \env{OMP_THREAD_LIMIT} or a thread per four blocks of 256 genes. In a
    run long enough for it to pay (chunks of sweeps of at least 0.05 s), a
    chain tries the count it is given, half of it and one thread, and keeps
    whichever runs its sweeps fastest, so that a machine busy with other
    work is not made busier. The results do not depend on it.}
  \item{rng}{the generator of the moderated model: \code{"native"} (its
    counter-based streams, the default) or \code{"R"} (R's own, on the
    calling thread); \code{NULL} for the model's default. The
    \code{"pointwise"} and \code{"marginal"} models draw from R's generator
    only.}
}
\details{
  \subsection{The moderated model (the default)}{
    Gene \eqn{i} has one variance \eqn{\sigma^2_i}{sigma_i^2} for both
    groups: a measurement \eqn{j} of the reference group is normal with
    mean \eqn{\beta_i}{beta_i} and variance
    \eqn{\sigma^2_i / (w_i\,v_{ij})}{sigma_i^2 / (w_i v_ij)} (\eqn{w_i}
    the gene weight, \eqn{v_{ij}}{v_ij} an observation weight), one of the
    comparison group normal with mean \eqn{\beta_i + \alpha_i}{beta_i +
    alpha_i}. The baseline has a flat prior. The variances follow a scaled
    inverse chi-square law with \eqn{d_0} degrees of freedom and scale
    \eqn{s_0^2}, set from the data (as limma's empirical Bayes does) by a
    robust maximum-likelihood fit of the genes' within-group variances; with
    \code{trend = TRUE} (the default) the log scale follows a spline in the
    gene's mean level. The effect \eqn{\alpha_i}{alpha_i} is 0 (the
    spike) or drawn from one of \eqn{K} slab components of scale
    \eqn{\lambda_k \bar v \sigma^2_i}{lambda_k vbar sigma_i^2}, where
    \eqn{\bar v}{vbar} is the typical squared standard-error factor
    \eqn{1/W_x + 1/W_y} of the genes. By default (\code{slab = "moment"})
    a component is the moment prior: the normal law with mean 0 and that
    variance, times \eqn{\alpha^2 / (\lambda_k \bar v
    \sigma^2_i)}{alpha^2 / (lambda_k vbar sigma_i^2)}. Its density is 0 at
    no shift and peaks at \eqn{\pm\sqrt{2\lambda_k}}{+-sqrt(2 lambda_k)}
    standard errors, so a shift is told from the spike by its size: a slab
    that puts mass near 0 is taken for the spike's noise by the data, and
    lets the share of shifted genes grow with noise genes (in simulations
    of 5000 genes, 5 + 5 samples, with half or 70\% of the genes shifted
    by 2 sd, normal components from 3 standard errors had a false
    discovery proportion of 0.15 and 0.30 at a nominal 0.05, calling every
    gene in the second; moment components 0.05 and 0.08). With
    \code{slab = "normal"} the components are those normal laws. The
    scales \eqn{\sqrt{\lambda_k}}{sqrt(lambda_k)} run from \code{slabMin}
    (2) standard errors upwards in steps of \eqn{\sqrt 2}{sqrt(2)}, so the
    slab adapts to the spread of the effects and never shrinks into the
    spike. The shares of the spike and of the components are Dirichlet
    (concentration 1 for the spike, \eqn{1/K} for each slab component: a
    uniform prior on the share of shifted genes).

    With the baseline, the effect and the variance integrated out, a gene's
    data enter only through its moderated \eqn{t} statistic (limma's, with
    this variance prior), read against the \eqn{t} law scaled by
    \eqn{\tau}{tau}. Real arrays carry sample effects (batches, RNA quality)
    that move many genes together; by the luck of which arrays fell in
    which group they widen or narrow the \eqn{t} of unshifted genes, and the
    same effects make the genes' residuals within the groups correlated. By
    default (\code{nullScale = "bounded"}, see \code{\link{mireltaPrior}})
    \eqn{\tau}{tau} is read from the central quarter of the genes' \eqn{t},
    net of what the shifted genes put there, and kept within the range
    that residual correlation lets sample effects reach; on independent
    genes that range is \eqn{\tau = 1}{tau = 1}, the \eqn{t} law itself as
    limma reads it, however many genes are shifted. \code{summary()}
    reports \eqn{\tau}{tau}, how wide the central quarter is against the
    \eqn{t} law's, the residual correlation and the range it allows.
    \code{nullScale = 1} reads every run against the \eqn{t} law itself
    (and warns when the central quarter is more than 1.25 times as wide,
    with 1000 genes or more); \code{"empirical"} reads the scale from the
    data without the bound, which suits data where nearly all genes are
    unshifted and calls almost nothing where many change. The chain samples each gene's
    component and the shares; a gene's probability is the Rao-Blackwell
    average over the retained sweeps of its conditional probability of the
    slab given the shares, which has far less Monte Carlo error than a count
    and does not tie at 0 or 1 where the evidence is strong. The posterior
    of the effect given a normal component is a scaled \eqn{t}, given a
    moment component a scaled \eqn{t} (with two more degrees of freedom)
    reweighted by \eqn{\alpha^2}{alpha^2}, both with closed-form
    distribution functions, so the estimates in \code{fit$estimates} are
    exact averages too: \code{Shift}
    (the posterior mean of the shift, averaged over spike and slab, on the
    data's scale), \code{CI.L}, \code{CI.R} (a 95\% equal-tailed credible
    interval; both 0 where the spike holds 97.5\% or more), \code{LFSR}
    (the local false sign rate: the posterior probability that the shift is
    0 or of the other sign than the more probable one), \code{MCSE} (the
    Monte Carlo standard error of \code{Prob}) and \code{LogOdds} (the log
    posterior odds of a shift at the chains' last shares, which orders the
    genes where \code{Prob} rounds to 1).

    The data are shifted and scaled per run before anything is computed,
    and the weights divided by their geometric mean: results do not depend
    on the data's location and scale or on a common factor of the weights.
    Each gene keeps the measurements it has; one without any in a group gets
    \code{NA}. A sweep costs the same whatever the number of samples. The
    chains draw from counter-based streams (Philox4x32-10) keyed by a seed
    drawn from R's session generator, the chain and the run of 64 genes,
    so \code{set.seed()} repeats a run exactly on any number of threads, in
    any chunking and on any back-end; with \code{rng = "R"} they draw from
    R's generator instead (one uniform per gene, gene by gene, then one
    gamma per component).
  }
  \subsection{The marginal and pointwise models}{
    These are the models of the native entry \code{\link{Gibbs}}. For gene
    \eqn{i} the reference measurements are normal with mean
    \eqn{\beta_i} and variance \eqn{\sigma^2_{X,i}/w_i}{sgmX_i / w_i}, the
    comparison measurements normal with mean
    \eqn{\beta_i + \alpha_i}{beta_i + alfa_i} and variance
    \eqn{\sigma^2_{Y,i}/w_i}{sgmY_i / w_i}. The group variances and the
    effect variance \code{sgmAlfa} are inverse-gamma with shape
    \code{aSgm} and rate \code{bSgm}. The effect \eqn{\alpha_i}{alfa_i} is
    exactly 0 (the spike) or normal with mean 0 and variance
    \code{sgmAlfa} (the slab), the slab having prior probability
    \eqn{\rho\,\mu_\pi}{rho * muPi}; the inclusion probability
    \eqn{\pi_i}{pi_i} is 0 or Beta with mean \code{muPi} and size
    \code{phiPi}, and \eqn{\rho}{rho} is Beta with shapes \code{kRho} and
    genes \eqn{-} \code{kRho}, updated by the numbers of genes with a
    non-zero and a zero \eqn{\pi_i}{pi_i}. A sweep draws the variances, the
    baselines, the effects, the inclusion probabilities, \code{sgmAlfa}
    and \code{rho}, in that order. A gene's probability is the share of the
    retained sweeps (after \code{burnIn}) in which its effect was not zero.

    With \code{model = "marginal"} the effect draw compares slab and spike
    by the exact likelihood ratio of the gene's comparison deviations
    \eqn{y_{ij} - \beta_i}{y_ij - beta_i} with the slab effect integrated
    out, and the draw of \code{sgmAlfa} counts only the genes whose effect
    is not zero. With \code{model = "pointwise"} it scores each deviation by
    itself, as normal around 0 with variance
    \code{sgmAlfa} + \eqn{\sigma^2_{Y,i}/w_i}{sgmY_i / w_i} (slab) against
    \eqn{\sigma^2_{Y,i}/w_i}{sgmY_i / w_i} (spike), and counts every gene;
    this is the sampler of \code{.C("Gibbs", ...)}, and with one chain its
    probabilities are those of \code{Gibbs} called with the same seed, data,
    \code{fit$prior}, \code{fit$start}, \code{nIter} and \code{burnIn}.

    Under the pointwise model the per-deviation scores and the effect
    variance counting every gene drive \code{sgmAlfa} towards 0, after which
    every gene's probability is close to the prior \code{rho * muPi}: it
    does not separate shifted genes. The marginal model does, but its share
    parameter is pinned by its prior, its two group variances with few
    degrees of freedom lose power at small samples, and its indicator,
    drawn given the baseline and variances, moves slowly: it loses to
    limma's moderated \eqn{t} at every sample size. Both stay available so
    that stored fits and scripts still run; they need every measurement and
    take no observation weights.
  }
  \subsection{How the models compare}{
    Measured by \code{make bench-power} in the package's sources: ALL's 42
    NEG B-cell arrays split at random into \eqn{n + n}, 10\% of the genes
    shifted by \eqn{k} times their sd, 20 replicates; calls at a nominal
    FDR of 0.05 (Bayesian FDR for Mirelta, BH for limma's moderated
    \eqn{t}). The ranking does not depend on the null's scale, so the AUC
    is the default model's / \code{"marginal"}'s / limma's; the calls are
    the default's (the bounded null) / with \code{nullScale = 1} (the
    \eqn{t} law itself) / limma's:
    \tabular{lllll}{
      \eqn{n}, \eqn{k} \tab AUC \tab true calls \tab actual FDP \tab calibration error \cr
      3, U[0.5, 2] \tab 0.737 / 0.648 / 0.737 \tab 6.8 / 21.5 / 0.8 \tab 0.107 / 0.162 / 0.059 \tab 0.079 / 0.085 \cr
      3, 1 \tab 0.682 / 0.606 / 0.682 \tab 0.6 / 9.6 / 0.1 \tab 0.115 / 0.240 / 0.050 \tab 0.091 / 0.093 \cr
      5, U[0.5, 2] \tab 0.829 / 0.766 / 0.829 \tab 39.7 / 37.8 / 9.5 \tab 0.025 / 0.037 / 0.024 \tab 0.072 / 0.066 \cr
      5, 1 \tab 0.779 / 0.703 / 0.779 \tab 1.6 / 4.2 / 0.2 \tab 0.024 / 0.040 / 0.017 \tab 0.094 / 0.088 \cr
      10, U[0.5, 2] \tab 0.900 / 0.882 / 0.900 \tab 339.6 / 390.6 / 385.1 \tab 0.019 / 0.041 / 0.030 \tab 0.031 / 0.031 \cr
      10, 1 \tab 0.877 / 0.854 / 0.877 \tab 55.3 / 99.2 / 59.0 \tab 0.012 / 0.044 / 0.024 \tab 0.072 / 0.056 \cr
    }
    The default ranks the genes as limma does (AUC within 0.0005). The
    random splits of ALL's arrays carry sample effects: in some of them
    the unshifted genes' \eqn{t} spread 1.3 to 1.8 times as wide as the
    \eqn{t} law, in others 0.75 times. Read against the \eqn{t} law
    itself, the calls at \eqn{n = 3} are then 16\% to 24\% false at a
    nominal 5\%; the bounded null brings that to 11\% and 12\% (limma, which calls
    almost nothing there, to 5\% or 6\%). Its false calls at \eqn{n = 3}
    come from a few splits: where the unshifted genes' central quarter is
    narrower than their tails, and where it is wider than the genes'
    residual correlation allows (a batch whose arrays all fall in one
    group, for one, leaves no trace in the correlation within the groups). At \eqn{n = 5} it finds
    four times as many true genes as limma, at the same 2.5\% false; at
    \eqn{n = 10} it is conservative: 12\% (with \eqn{k = 1}, 6\%) fewer
    true genes than limma, at 2\% and 1\% false against limma's 3\% and
    2\%, and \code{nullScale = 1} finds as many as limma or more, at 4\%
    false. Real comparisons, calls at 0.05
    (default / \code{nullScale = 1} / limma; the top 100s share 99, 100 and 92
    genes with limma's): ALL's BCR/ABL against NEG (37 + 42 arrays) 159 /
    179 / 183, ALL's T-cell against B-cell samples (33 + 95) 1792 / 3369 /
    3024, the bladder cancers against normal bladder samples of \pkg{bladderbatch}
    (40 + 8) 10710 / 16672 / 12690. A default run on ALL takes about a
    second on one core, the marginal model 30 s.

    The benchmark's third setting shifts the genes that ALL's BCR/ABL
    arrays shift most against NEG (a tenth of them), each by its own
    difference scaled to a median of 1 sd, so that the shifts follow a real
    comparison rather than the genes' sd. There the default's AUC is 0.736
    / 0.805 / 0.888 at \eqn{n} = 3 / 5 / 10 against limma's 0.741 / 0.807
    / 0.888 (and the \code{"marginal"} model's, whose slab does not scale
    with each gene's variance, 0.908 at \eqn{n = 10}), with 28.4 / 54.1 / 267.1 true calls against
    limma's 4.6 / 30.0 / 272.7 at an actual FDP of 0.056 / 0.023 / 0.020
    (limma 0.080 / 0.016 / 0.027).
  }
  \subsection{Latent array factors}{
    \code{prior = mireltaPrior(factors = "auto")} (or a number of factors)
    takes effects of the arrays that move many genes together out of every
    gene's difference (see \code{\link{mireltaPrior}}). It is off by
    default, because what it gains depends on where the shifts lie.
    Measured by \code{make bench-power} with that prior: with the shifts
    on genes drawn at random (the table above) it raises the AUC to 0.755
    / 0.848 / 0.929 at \eqn{n} = 3 / 5 / 10 (with \eqn{k = 1}, 0.702 /
    0.807 / 0.922) and the true calls to 4.6 / 46.1 / 551.3 (with \eqn{k =
    1}, 1.1 / 2.0 / 162.6), at an actual FDP of 0.085 / 0.023 / 0.022
    (0.074 / 0.032 / 0.018). With BCR/ABL's shifts (the genes and the
    differences of a real comparison) the AUC is 0.740 / 0.805 / 0.904
    against the default's 0.736 / 0.805 / 0.888 (limma 0.741 / 0.807 /
    0.888), and the true calls fall to 8.2 / 28.4 / 254.3 from 28.4 / 54.1
    / 267.1 (limma 4.6 / 30.0 / 272.7), at an actual FDP of 0.063 / 0.025
    / 0.018: genes that a treatment moves together also vary together
    within the groups, so the factors' loadings share part of the real
    shifts and take it out. On ALL's BCR/ABL against NEG it removes 2
    factors and calls 49 genes against the default's 159. Use it where the
    arrays carry technical effects (scan days, RNA quality) that the
    groups' biology does not share, and compare with the default.
  }
  \subsection{Diagnostics}{
    The moderated model keeps a thinned record of its global quantities
    (the slab share, the slab's mean variance factor in units of the
    typical squared standard error, and the number of slab genes) from the
    end of burn-in, at most 1000 rows per chain however long the run:
    \code{coda::as.mcmc.list(fit)} gives it to \pkg{coda}
    (\code{gelman.diag}, \code{effectiveSize}, \code{traceplot}).
    \code{summary(fit)} reports the potential scale reduction of the share
    and the slab scale across chains (run 2 or more chains: values near 1
    mean the chains found the same posterior; above 1.1, run longer with
    \code{update()}), the effective number of sweeps of the share, and the
    largest Monte Carlo standard error of a probability (above 0.01, run
    longer); it warns when either says the run is too short.
  }
  \subsection{Run length}{
    With \code{nIter} given every chain runs that many sweeps, the first
    \code{burnIn} of them (half, unless given) left out of the
    probabilities. Without it the default model's chains run until every
    probability's Monte Carlo standard error (the \code{MCSE} column of
    \code{\link{topGenes}}: the spread of the gene's per-sweep probability
    over the effective number of sweeps of the slab share's record) is
    below \code{precision}, 0.002 by default: after a burn-in of 500 sweeps
    a chain retains at least 500 sweeps; from then on its error is read
    after 500 retained sweeps and then after a quarter more each time (625,
    781, ...), and the chain stops at the first of these points where it is
    below \code{precision} times \eqn{\sqrt{C}}{sqrt(C)} for \eqn{C}
    chains (so that the error of their mean is below \code{precision}), or
    at 20000 sweeps, with a warning when the precision was not reached by
    then. The points depend on the sweeps alone, so the run is the same on
    any number of threads, in any chunking and back-end, and a seed repeats
    it exactly. On \pkg{ALL}'s 12625 genes the run stops after 1000 sweeps,
    where a probability's error is below about 0.002 (two runs of 5000
    sweeps from different seeds differ by up to about 0.003). The
    \code{"pointwise"} and \code{"marginal"} models run a fixed 5000 sweeps
    by default.
  }
  \subsection{Chunks, progress and interrupts}{
    Each chain runs in chunks of sweeps, one native call per chunk; between
    chunks the progress bar moves and R can take an interrupt. A chunk is
    sized to take a tenth of a second and at least 16 sweeps (so that what
    each chunk costs besides its sweeps stays a small share of the run on
    any number of genes), or has the fixed number of sweeps of the option
    \code{mirelta.chunkSweeps} when that is set. The chain's state stays
    in native memory between chunks, checked there after each one, and
    comes back to R at the end of the run or at an interrupt. The option
    \code{mirelta.afterChunk}, when it is a function, is called with the
    chain's sweep index after each chunk (for tests and diagnostics). The
    chunking does not change the result.

    An interrupt (Ctrl-C, or Esc in a GUI) at any moment of the run ends
    it after the chunk under way (a tenth of a second or so, or 16 sweeps
    where they take longer):
    \code{mirelta()} returns the fit so far with a warning, marked
    \code{completed = FALSE}, holding every sweep done, its probabilities
    from those sweeps (not a number for a chain still inside its
    burn-in). \code{update(fit)} finishes it, with the same result as an
    uninterrupted run. With chains in forked processes or on a cluster the
    workers on this host stop after their chunk too and hand back their
    sweeps; a worker that does not (one on another host, or a
    \code{BPPARAM} back-end, which hands back nothing of a job under way)
    loses its chain's sweeps of that run, and the warning says whether the
    cluster must be made anew.

    A worker that dies (killed, or out of memory) costs its own chain only:
    the warning names the chain and why it failed, the other chains are
    kept, and \code{update(fit)} runs the failed one again. A chain's own
    error (such as the out-of-memory error of the native code) stops the
    run with that error.
  }
  \subsection{Chains and random numbers}{
    The moderated model's chains run on their native streams (above). For
    the other models every random number comes from R's generator. One chain
    (\code{chains = 1}) runs on the session's own stream, which it
    advances: with \code{model = "pointwise"} its probabilities are those
    of \code{.C("Gibbs", ...)} called with the same seed, data and
    \code{fit$prior}, \code{fit$start}, \code{nIter} and \code{burnIn}.
    Several chains each run on their own L'Ecuyer-CMRG stream
    (\code{\link[parallel]{nextRNGStream}}), derived from one draw of the
    session's generator; the session's generator kind is left as it was.
    The result is therefore the same for a given seed whether the chains run
    one after the other, on \code{cores} forked processes, on a
    \code{cluster} or on any \code{BPPARAM}.

    R's \code{"Box-Muller"} normal generator keeps a spare draw outside
    \code{.Random.seed}, so that a chain could not be continued or moved to
    another process exactly: \code{mirelta()} and \code{update()} refuse to
    run under it (choose another with \code{RNGkind(normal.kind = )}).
  }
  \subsection{Chains in parallel}{
    Chains are the unit of parallel work. \code{cores = n} runs \code{n} at
    a time in forked processes; \code{cluster} takes a
    \code{\link[parallel]{makeCluster}} socket cluster; \code{BPPARAM}
    takes any \pkg{BiocParallel} back-end. To run the chains as jobs of a
    cluster scheduler (Slurm, SGE, LSF, Torque, OpenLava), give a
    \code{BatchtoolsParam} with the scheduler's template; each chain is
    one job, and the result is identical to a serial run:
    \preformatted{library(BiocParallel)
param <- BatchtoolsParam(workers = 8, cluster = "slurm",
                         template = "slurm-simple.tmpl",
                         resources = list(walltime = 3600, ncpus = 1))
fit <- mirelta(x, y, chains = 8, BPPARAM = param)}
    The jobs' nodes must see this session's library of \pkg{Mirelta} (a
    shared file system), and the registry directory of the param must be
    on one too. \code{BatchtoolsParam(cluster = "multicore")} or
    \code{"interactive"} runs the same jobs on this machine, for a try.
  }
  \subsection{The data's scale}{
    Data far from the ordinary magnitudes of expression measurements (above
    about \eqn{2^{40}}{2^40} or below \eqn{2^{-20}}{2^-20} in absolute value)
    are run multiplied by a power of two that brings them near 1, with the
    variance prior's rate and the start values scaled alike; the fit, its
    prior, start and chain states are given on the data's own scale, and
    \code{fit$scale} is the exponent used (0 for ordinary data, which run
    exactly as given). Should a chain's state still become infinite or not
    a number (from extreme start values or prior constants, say), the run
    stops with an error; a fit is never marked complete on such a state.
  }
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
    \code{y} is given, as the call wrote \code{x} and \code{y}).}
  \item{data}{the measurements as the sampler sees them: \code{x} and
    \code{y} (matrices, genes in rows, without dimnames, \code{NA} where a
    measurement is missing), \code{w} (the gene weights) and \code{wx},
    \code{wy} (the observation weights, matrices of the shapes of \code{x}
    and \code{y}, or \code{NULL}).}
  \item{genelist}{the gene annotation of the container, a data frame in
    gene order, or \code{NULL}.}
  \item{nIter}{the target number of sweeps of every chain; for a run that
    stops at its precision, the most it may take (20000).}
  \item{burnIn}{the burn-in.}
  \item{runLength}{for a run that stops at its precision, the rule:
    \code{precision}, each chain's own precision \code{perChain}, and the
    least retained and most sweeps (\code{minRetained}, \code{maxSweeps});
    \code{NULL} for a run of \code{nIter} sweeps. Each chain's state then
    says whether it has stopped (\code{stopped}).}
  \item{sweeps}{the sweeps done by each chain.}
  \item{prior}{the prior, of class \code{"mireltaPrior"}, with the
    constants set from the data filled in.}
  \item{start}{the start values used.}
  \item{model}{the effect model, a string.}
  \item{settings}{a list of \code{chains}, \code{cores} and
    \code{backend} (where the last run's chains ran).}
  \item{scale}{the power of two the data were scaled by while the chains
    ran (see \sQuote{The data's scale}).}
  \item{call}{the matched call of \code{mirelta()}.}
  \item{updates}{the calls of \code{update()} that continued the fit, in
    order.}
  \item{completed}{\code{TRUE} when every chain has reached \code{nIter}
    sweeps, or stopped at its precision (and so retained some);
    \code{FALSE} after an interrupt or a failed worker.}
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

# The same with the samples in one matrix and a grouping factor,
# and two chains to compare.
group <- factor(rep(c("control", "treated"), each = 4))
fit2 <- mirelta(cbind(x, y), group = group, nIter = 1000, chains = 2,
                progress = FALSE)
summary(fit2)
}
\keyword{models}
\keyword{multivariate}
