\name{print.mirelta}
\alias{print.mirelta}
\alias{summary.mirelta}
\alias{print.summary.mirelta}
\alias{as.data.frame.mirelta}
\title{Print, Summarise and Tabulate a Mirelta Fit}
\description{
  \code{print} shows a fit in a few lines, \code{summary} describes its
  settings, its results and the agreement of its chains, and
  \code{as.data.frame} gives one row per gene.
}
\usage{
\method{print}{mirelta}(x, ...)

\method{summary}{mirelta}(object, coef = NULL, ...)

\method{print}{summary.mirelta}(x, digits = 3, ...)

\method{as.data.frame}{mirelta}(x, row.names = NULL, optional = FALSE, coef = NULL, ...)
}
\arguments{
  \item{x, object}{a fit from \code{\link{mirelta}} (for
    \code{print.summary.mirelta}, its summary).}
  \item{digits}{significant digits of the chains' agreement table (the
    other figures print at fixed precision).}
  \item{row.names}{\code{NULL} for the gene names, or the row names to use.}
  \item{optional}{not used.}
  \item{coef}{for a fit of several comparisons of a design, the one to
    summarise or tabulate (its name or number); \code{summary} without it
    summarises each in turn, \code{print} shows each.}
  \item{\dots}{not used by \code{print}; \code{summary} and
    \code{as.data.frame} take no further arguments and refuse any, by
    name (other than the \code{stringsAsFactors} that \code{data.frame()}
    passes on), so that a misspelt \code{coef} or an \code{lfc}, which
    only \code{\link{topGenes}} takes, is not dropped unseen.}
}
\details{
  \code{print} shows the model, the number of genes, the groups, the
  chains with their sweeps and burn-in, whether the run is complete (an
  interrupted fit says so and is finished by \code{\link{update.mirelta}}),
  and the top 5 genes of \code{\link{topGenes}} that have a probability
  (none while every chain is inside its burn-in). Probabilities and
  Bayesian FDRs print with three decimals, and as \code{<0.001} or
  \code{>0.999} at either end, 0 and 1 included (a probability of 1 says
  that the sampler's estimate came out at 1, not that the gene is
  certain). A run too short to estimate its Monte Carlo error says so.

  The summary gives the potential scale reduction of the chains' record
  (2 chains or more, the moderated model), the effective sweeps and the
  largest Monte Carlo error of a probability; where one cannot be had (a
  record shorter than 10 sweeps, a chain of fewer than 20 retained sweeps,
  a model that keeps no record) it says why, and \code{summary()} warns
  with what to do. A central quarter of the genes' \eqn{t} much wider than
  the \eqn{t} law's comes with advice on what to do about it.

  A fit that is not whole and consistent (edited or damaged: sweeps that
  no longer match the chains' sums, shares that are not probabilities,
  dimensions or names that disagree) is refused by these functions, by
  \code{\link{topGenes}}, \code{plot} and \code{\link{update.mirelta}},
  with a message that says what is wrong.

  With two chains or more the summary measures how far they disagree: for
  every gene and chain the absolute difference between the chain's
  probability and the mean over the chains, and of these the largest and
  the mean, per chain and over all chains. Chains that have converged give
  small values; with two chains both have the same differences.
}
\value{
  \code{print} returns \code{x} invisibly.

  \code{summary} returns an object of class \code{"summary.mirelta"}, a list
  with \code{model}, \code{genes} (their number), \code{groups},
  \code{samples} (per group; for a comparison of a design, their total),
  \code{chains}, \code{cores} and
  \code{backend} (the fit's settings), \code{nIter},
  \code{burnIn}, \code{sweeps}, \code{completed}, \code{prior},
  \code{above} (the numbers of genes with probability above 0.5 and above
  0.9, named \code{"0.5"} and \code{"0.9"}), \code{bfdr} (the Bayesian FDR
  of the top 10, 50, 100, 500 and 1000 genes, as far as that many genes have
  a probability (with fewer than 10, of all that have one; none while no
  gene has one), named by the list size) and \code{agreement}
  (\code{NULL} for one chain, or while fewer than two chains have retained
  sweeps, else a matrix with columns \code{largest} and \code{mean} and
  one row per chain and a last row \code{all}), \code{diagnostics} (the
  potential scale reductions \code{psrf}, the effective sweeps \code{ess},
  the largest Monte Carlo error \code{maxMCSE}, the notes of what could not
  be had and the \code{advice} warned of), \code{moderated} (for the
  moderated model, the figures of its set-up that the summary prints) and
  \code{description} (the printed lines of the groups, sweeps and status).
  For a fit of several comparisons without \code{coef}, a list with
  \code{comparisons}, the summary of each by name.

  \code{as.data.frame} returns a data frame in the genes' order, the gene
  names as row names, with the columns of \code{\link{topGenes}} (the
  gene annotation, \code{logFC}, the model's estimates when the fit has
  them, \code{AveExpr}, \code{Prob}, \code{MCSE}, \code{BFDR}) and one
  column of probabilities per chain, \code{chain1}, \code{chain2}, \ldots
}
\seealso{\code{\link{mirelta}}, \code{\link{topGenes}}}
\examples{
set.seed(5)
x <- matrix(rnorm(200 * 4), 200)
y <- matrix(rnorm(200 * 4), 200)
y[1:6, ] <- y[1:6, ] + 3
fit <- mirelta(x, y, nIter = 1000, chains = 2, progress = FALSE)
print(fit)
s <- summary(fit)
s
s$agreement
head(as.data.frame(fit))
}
\keyword{models}
