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
mirelta(x, y = NULL, group = NULL, weights = NULL, nIter = 5000,
        burnIn = nIter \%/\% 2, prior = mireltaPrior(), start = NULL,
        model = "marginal", chains = 1, cores = 1, cluster = NULL,
        BPPARAM = NULL, progress = interactive())
}
\arguments{
  \item{x}{the measurements, genes in rows: a numeric matrix, a data frame
    of numeric columns or an \code{ExpressionSet} (package \pkg{Biobase}).
    With \code{y} given, the reference group; with \code{group} given, the
    samples of both groups. Missing or infinite values are refused. The row
    names (of \code{x}, else of \code{y}) name the genes; without them the
    genes are called \code{gene1}, \code{gene2}, \ldots}
  \item{y}{the comparison group, with the same genes in the same rows as
    \code{x}; give either \code{y} or \code{group}.}
  \item{group}{the group of each column of \code{x}: a factor (or a vector
    turned into one) with exactly two levels, the first level the
    reference.}
  \item{weights}{\code{NULL} (every gene weight 1) or one weight above 0 per
    gene: gene \eqn{i}'s measurement variances are divided by its weight.}
  \item{nIter}{the number of sweeps of each chain, a whole number from 1.}
  \item{burnIn}{the number of leading sweeps of each chain left out of the
    probabilities, a whole number from 0 to \code{nIter - 1}.}
  \item{prior}{the prior constants, from \code{\link{mireltaPrior}} or a
    list of some of them; constants left \code{NULL} are set from the data.}
  \item{start}{\code{NULL} or a list with some of \code{alfa} (effects, one
    per gene), \code{beta} (baselines, one per gene), \code{sgmAlfa} (the
    effect variance, above 0) and \code{rho} (the share parameter, strictly
    between 0 and 1). What is left out starts at the observed differences
    \code{rowMeans(y) - rowMeans(x)}, the reference means
    \code{rowMeans(x)}, the variance of the observed differences and
    \code{kRho / genes}.}
  \item{model}{how the effect draw weighs slab against spike:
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
}
\details{
  \subsection{The model}{
    For gene \eqn{i} the reference measurements are normal with mean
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
    this is the sampler of the native entry \code{\link{Gibbs}}.

    The marginal model is the default because it is the one that uses the
    data. Under the pointwise model the per-deviation scores and the
    effect variance counting every gene drive \code{sgmAlfa} towards 0,
    after which slab and spike are the same law and every gene's
    probability is close to the prior \code{rho * muPi}, whatever its data:
    on simulated data its probabilities rank truly shifted genes no better
    than chance. The marginal model ranks them nearly as well as limma's
    moderated t, and its top genes on real data largely agree with limma's.
    Use \code{"pointwise"} to reproduce \code{.C("Gibbs", ...)}.
  }
  \subsection{Chunks, progress and interrupts}{
    Each chain runs in chunks of sweeps, one native call per chunk; between
    chunks the progress bar moves and R can take an interrupt. A chunk is
    sized to take a fraction of a second, or has the fixed number of sweeps
    of the option \code{mirelta.chunkSweeps} when that is set. The option
    \code{mirelta.afterChunk}, when it is a function, is called with the
    chain's sweep index after each chunk (for tests and diagnostics). The
    chunking does not change the result.

    An interrupt (Ctrl-C, or Esc in a GUI) at any moment of the run ends
    it after the chunk under way (a tenth of a second or so):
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
    Every random number comes from R's generator. One chain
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
  \item{chains}{per chain, a list of its final state (\code{alfa},
    \code{beta}, \code{sgmAlfa}, \code{rho}), \code{sweep} (the sweeps
    done), \code{count} (per gene, the retained sweeps with a non-zero
    effect) and \code{seed} (the generator state at the end of its last
    chunk, from which \code{update()} continues it).}
  \item{genes}{the gene names.}
  \item{groups}{the level names of the two groups, reference first
    (\code{c("x", "y")} when \code{y} is given).}
  \item{data}{the measurements as the sampler sees them: \code{x} and
    \code{y} (matrices, genes in rows, without dimnames) and \code{w}
    (the weights).}
  \item{nIter}{the target number of sweeps of every chain.}
  \item{burnIn}{the burn-in.}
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
    sweeps (and so retained some); \code{FALSE} after an interrupt or a
    failed worker.}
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
