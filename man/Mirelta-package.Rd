\name{Mirelta-package}
\alias{Mirelta-package}
\alias{Mirelta}
\docType{package}
\title{Spike-and-Slab Gibbs Sampler for Two-Group Expression Data}
\description{
  \pkg{Mirelta} estimates, for every gene of a two-group expression
  experiment, the posterior probability that the gene is shifted between
  the groups. Each gene's comparison group is shifted against its reference
  group by an effect that is either exactly zero (the spike) or normal
  (the slab); a native Gibbs sampler draws the effects, the baselines, the
  per-gene group variances and the shared prior quantities, and a gene's
  probability is the share of the sweeps in which its effect was not zero.
}
\details{
  \describe{
    \item{\code{\link{mirelta}}}{fits the model: matrices of the two groups
      (or one matrix or \code{ExpressionSet} and a grouping factor), one
      or several chains, run serially, on forked processes or on a
      cluster with reproducible random streams, interruptible and
      continued by \code{\link{update.mirelta}}.}
    \item{\code{\link{mireltaPrior}}}{the prior constants; those left
      unset are taken from the data.}
    \item{\code{\link{topGenes}}}{the ranked genes with the Bayesian false
      discovery rate of each top list; \code{\link{plot.mirelta}} the
      probabilities against the observed differences;
      \code{\link[=print.mirelta]{print}}, \code{summary} (with the
      agreement of the chains) and \code{as.data.frame}.}
    \item{\code{\link{Gibbs}}}{the native entry, for \code{.C}.}
  }
  Demonstrations: \code{demo("simulated", package = "Mirelta")} and, with
  the Bioconductor packages \pkg{ALL} and \pkg{limma} installed,
  \code{demo("all", package = "Mirelta")}.
}
\seealso{\code{\link{mirelta}}}
\examples{
set.seed(7)
x <- matrix(rnorm(200 * 3), 200)
y <- matrix(rnorm(200 * 3), 200)
y[1:5, ] <- y[1:5, ] + 4
fit <- mirelta(x, y, nIter = 1000, progress = FALSE)
topGenes(fit, 5)
}
\keyword{package}
